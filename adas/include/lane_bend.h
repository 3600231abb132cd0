// Bend test of one lane line: do the middle rows of its points lie to one
// side of the straight line through its upper and lower part?
#pragma once
#include <cstdint>

#include "adas_records.h"

constexpr int32_t kBendLeftSide = 2;
constexpr int32_t kBendRightSide = 3;

// -1, 0 or +1 for the left (side 2) or the right (side 3) points.
int32_t CornerDir(LINEPAIR& lane, int32_t side);
