// Plate stage, part one: the inputs mirrored into a plate record, the search
// region of each cycle and its cut out of the full-resolution frame. All
// plate coordinates are full-frame pixels.
#pragma once

#include <cstdint>

#include "adas_records.h"

// Fast instance, once per fast cycle before PlateTrackImport: copies the
// lane, car and warning inputs, converted to full-frame pixels.
void InitialPlateDetector(PLATEDETECTOR& plate, LINEPAIR& lane, CARDETECTOR& cars, WARN& warn,
                          uint8_t* image);

// Sets the detection region (det*) of this cycle; the second slot (track*)
// is never enabled.
void DefineRoi(PLATEDETECTOR& plate);

// Cuts region `which` (0: track*, 1: det*) of the full frame into its image.
void GetPlateDetectFrame(uint8_t* frame, PLATEDETECTOR& plate, int32_t which);
