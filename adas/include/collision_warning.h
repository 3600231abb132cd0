// Forward-collision warning for every tracked vehicle with a full distance
// history, and its twin for vehicles found through their number plate.
#pragma once
#include <cstdint>

#include "adas_records.h"

// Seconds added to the threshold for a sensitivity (4, 3, 2; others 3).
float CollisionBaseSeconds(int32_t carSens);

void CarWarning(WARN& warn);
void PlateWarnObjects(WARN& warn);
void PlateWarning(WARN& warn);
