// Plate stage, part three: frame-to-frame tracking of plates on the fast
// instance, with stable small ids and the box of the vehicle carrying each
// plate.
#pragma once

#include <cstdint>
#include <vector>

#include "adas_records.h"
#include "haar_cascade.h"

// Tracks the found plates and writes the warning record's plate block.
void PlateTrackImport(PLATEDETECTOR& plate, WARN& warn);

// Associates the found plates (detBoxes) with the last tracks and gives
// every found plate an id (detIds).
void UpdateBeforePlateTrack(PLATEDETECTOR& plate);

// Re-detects one plate in the search box; returns the plate's model.
uint8_t PlateDetectTrack(std::vector<RectC>& hits, uint8_t* image, RectC plateBox,
                         RectC searchBox, uint8_t model, PLATEDETECTOR& plate);
int32_t SecondPlateTrackDetect(std::vector<RectC>& hits, SizeC size, uint8_t* patch,
                               RectC plateBox, RectC patchBox, float ratio,
                               HaarClassifierCascade* cascade, int32_t first, int32_t maxStages);

// The tracked plates become the next call's found plates.
void UpdateAfterPlateTrack(PLATEDETECTOR& plate);
