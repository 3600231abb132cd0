// Vehicle detection on the slow thread: the day/night driver with its light
// hysteresis and probes, and the two day stages (candidates from one class
// per cycle, then verification and classification of each candidate).
#pragma once

#include <cstdint>

#include "adas_records.h"
#include "haar_cascade.h"

// One detection cycle on the detection record; leaves detBoxes/detClasses.
void CarDetectImport(CARDETECTOR& det);

// First day stage: fills candBoxes and candClasses.
void FirstDetect(CARDETECTOR& det);
void FirstCarDetectRun(int32_t cls, CARDETECTOR& det, int32_t level, int32_t compute);

// Second day stage: fills detBoxes and detClasses from the candidates.
void SecondDetect(CARDETECTOR& det);
int32_t SecondCarDetectRun(uint8_t* roiImage, float scale, RectC scaledRegion, RectC frameRegion,
                           RectC candidate, CARDETECTOR& det, int32_t cls,
                           HaarClassifierCascade* cascade, int32_t compute, int32_t mode);
