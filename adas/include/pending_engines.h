// Engines of the driver-assistance library that the boundary calls but that
// are built elsewhere (night vehicle detection and tracking). Until they land,
// pending_engines.cpp provides stand-ins that find nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "adas_records.h"

// Night vehicle detection on the detection record (LBP); the stand-in
// finds nothing.
void qkNightCarDetect(CARDETECTOR& det);

// Night re-detection of one tracked car over the prepared region image
// (model index = class - 31); the stand-in clears the hits and finds nothing.
int32_t qkNightCarTrack(std::vector<RectC>& hits, CARDETECTOR& det, int32_t model, SizeC frameSize,
                        uint8_t* roiImage, RectC box, RectC scaledRegion, float scale,
                        uint8_t laneFlag);
