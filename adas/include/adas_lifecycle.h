// Start-up and release of the driver-assistance library's state.
#pragma once
#include "adas_boundary.h"

// Default guide lines from the image centre, 55 degrees from the vertical.
void InitialAdjustLane(ADASIN& in);

// Resets the thread records and fills them from the set-up record (cascades,
// schedule, sizes, guide lines, warning set-up, saved calibration, save copy
// and the slow image). False, with everything freed again, when a buffer
// the threads need could not be allocated.
bool SetUpRecords(ADASIN& in);

// Frees every buffer the records own (release order of the detectors, lane,
// warnings, then the save copy and the slow image).
void FreeRecords();

// Smallest and largest processed sizes the library accepts.
constexpr int kMinAdasWidth = 16;
constexpr int kMinAdasHeight = 40;
constexpr int kMaxAdasSide = 4096;

// True between a successful InitialAdas and its ReleaseAdas.
bool AdasRunning();
