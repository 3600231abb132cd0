// Hough search of the lane lines: search windows, integer voting into one
// accumulator of 181 angle rows, peak cells and the candidate list.
#pragma once
#include <cstdint>

#include "adas_records.h"

// Integer part of 128 * sin(i degrees), i = 0..180.
extern const int16_t kHoughSin[181];
// 128 * cos(theta) from the sine table, negated above 90 degrees.
int32_t HoughCos(int32_t theta);

constexpr int32_t kMaxCandidates = 40;

void HoughInitial(LINEPAIR& lane);
void HoughPro(LINEPAIR& lane);
void GetBinaMap(LINEPAIR& lane);
void GetCandidatesLines(LINEPAIR& lane);
