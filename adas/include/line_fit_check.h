// Does a set of up to 30 points lie well enough on one straight line? When
// it does, the line is refitted on the points that fit best.
#pragma once
#include <cstdint>

#include "adas_records.h"

// line[0] = slope, line[1] = offset; 0xFF when the points pass, else 0.
uint8_t LineJudge(float* line, const float* xs, const float* ys, int32_t n, WARN& warn);
