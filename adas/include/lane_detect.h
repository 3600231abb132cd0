// Lane detection driver: one lane cycle per frame on the lane record, the
// region rows (top row after the vanishing point, bottom row above the
// bonnet), the lane-image scale and the working memory of the cycle.
#pragma once
#include <cstdint>

#include "adas_alloc.h"
#include "adas_records.h"

void LaneDetectImport(LINEPAIR& lane);
void CreatLineDetectMem(LINEPAIR& lane);
void DetectLineRoiRows(LINEPAIR& lane);
void InitialLineRoiRows(LINEPAIR& lane);
void DetectLineRoiDnRow(LINEPAIR& lane);
void DetectLineRoiUpRow(LINEPAIR& lane);

// Lane-image scale for a region of `rows0` frame rows: about 70 lane rows,
// snapped to a whole step when the region is more than three times taller.
float LaneZoomForRows(int32_t rows0);

// Grows an owned lane buffer to `need` elements: free, then allocate, only
// when the capacity is smaller; a failed allocation leaves null and
// capacity 0. True when the buffer holds at least `need` elements.
template <typename T>
bool GrowLaneBuffer(T*& p, int32_t& cap, int32_t need) {
  if (need > cap || !p) {
    if (need <= 0) return false;
    FreeNull(p);
    p = static_cast<T*>(AdasMalloc(sizeof(T) * static_cast<size_t>(need)));
    cap = p ? need : 0;
  }
  return p != nullptr;
}

// The same for lists whose length follows each frame's content (points,
// accumulator peaks): grown with half as much again, so that a count that
// creeps up over a steady run re-makes the list a few times, not in every
// frame that has more than any before. Callers never write more than `need`
// entries, so the extra room changes no result.
template <typename T>
bool GrowLaneList(T*& p, int32_t& cap, int32_t need) {
  if (need <= cap && p) return true;
  if (need <= 0) return false;
  return GrowLaneBuffer(p, cap, need + need / 2);
}
