// Plate stage, part two: two-stage plate detection on the slow instance. The
// first stage scans the cut region with one plate model per call; the second
// verifies each candidate on a patch resampled to about 25 rows with up to
// three models.
#pragma once

#include <cstdint>

#include "adas_records.h"
#include "haar_cascade.h"

void PlateDetectorImport(PLATEDETECTOR& plate);

// Fills candBoxes and candFlags (the model of each candidate).
void FirstPlateDetect(PLATEDETECTOR& plate);
void FirstPlateDetectRun(PLATEDETECTOR& plate, int32_t model, int32_t which,
                         int32_t computeFeatures);

// Fills detBoxes and detFlags (the model that verified each plate).
void SecondPlateDetect(PLATEDETECTOR& plate);
int32_t SecondPlateDetectRun(uint8_t* patch, float ratio, RectC patchBox, RectC searchBox,
                             RectC plateBox, PLATEDETECTOR& plate, uint8_t model,
                             HaarClassifierCascade* cascade, int32_t first);

// Resampling ratio that brings a plate of this height to about 25 rows.
float PlateRatio(int32_t plateHeight);

// Models tried for a candidate or a track of this model, in order.
const uint8_t* PlateModelOrder(uint8_t model);
