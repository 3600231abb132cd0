// Zoom and region adaptation: band border lines in lane-image coordinates,
// frame results and the reference lane model, band placement for the next
// frame and the debounced lane state.
#pragma once
#include <cstdint>

#include "adas_records.h"

void UpdateZoom(LINEPAIR& lane);
void UpdateRoi(LINEPAIR& lane);
void JudgeRoi(LINEPAIR& lane);
