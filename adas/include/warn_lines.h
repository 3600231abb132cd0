// Lane lines for the warnings: the smoothed lane lines of this cycle, the
// guide lines learnt for cycles without a valid lane, the lane side of
// every tracked vehicle, the nearest in-lane vehicle and the line ends
// that the lane-departure decision measures.
#pragma once
#include "adas_records.h"

void WarnObjects(WARN& warn, LINEPAIR& lane, CARDETECTOR& track);
