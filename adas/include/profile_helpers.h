// One-dimensional profile helpers: sign runs, peaks with their valleys,
// mirror-symmetry scores and the horizontal-gradient projection.
#pragma once

#include <cstdint>
#include <vector>

#include "vision_types.h"

// Peak list of ExtremValue; items is count * 6 int32 (peak value, peak
// index, left valley value, left valley index, right valley value, right
// valley index), allocated with malloc and freed by the caller.
struct ExtrVect {
  int32_t count;
  int32_t* items;
};

void Cnc1D(const void* profile, int32_t n, std::vector<int32_t>& values,
           std::vector<int32_t>& lengths, std::vector<int32_t>& starts, std::vector<int32_t>& ends);
void ExtendCnc1D(int32_t* profile, int32_t n, std::vector<int32_t>& values,
                 std::vector<int32_t>& lengths, std::vector<int32_t>& starts,
                 std::vector<int32_t>& ends, std::vector<int32_t>& scratchValues,
                 std::vector<int32_t>& scratchLengths);
void ExtremValue(const int32_t* profile, int32_t n, ExtrVect& peaks);
int32_t SymmetryProAng(const int32_t* profile, int32_t n);
int32_t SymmetryProDistInt(const int32_t* profile, int32_t n);
int32_t SymmetryProDistUchar(const uint8_t* profile, int32_t n);
void GetHistH(const uint8_t* image, SizeC size, int32_t* columnSums, RectC roi, float& meanGradient);
