/*
 * Sets up the warning record on its first frame. It derives camera geometry from the view angles
 * and allocates a zeroed width table, two distance-history tables of 20 entries each, owned result
 * and lane buffers, a row-stripe map and a moving-patch window. It also seeds the lane-angle
 * means. Each owned buffer is freed before reallocation, and a failed allocation leaves its
 * pointer null with capacity 0.
 */
#include "warn_setup.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "adas_alloc.h"

namespace {

const int32_t CarWidths[4] = {1500, 1800, 2100, 2400};
constexpr int kFreshHistories = 20;
constexpr int kFreshBuffers = 20;

}  // namespace

// Every field starts at zero except the widthClass, ringIdx, boxIdx and distIdx start values set
// here.
CARDISTTIMG FreshDistHistory(uint16_t id) {
  CARDISTTIMG h{};
  h.id = id;
  h.widthClass = 5;
  h.ringIdx = -1;
  h.boxIdx = 0xFF;
  h.distIdx = 0xFF;
  return h;
}

void IniWarn(WARN& w, int rows, int cols) {
  // Runs only while firstFrame is non-zero; each run appends 20 histories to each ring table.
  if (w.firstFrame == 0) return;

  w.frameCount = 0;
  w.rows = rows;
  w.cols = cols;
  w.tableRows = rows;
  w.tableCols = 4;
  FreeNull(w.widthTable);
  // The width table holds rows x 4 u16 values, zero-filled.
  w.widthTable = static_cast<uint16_t*>(AdasCalloc(static_cast<size_t>(rows) * 4, sizeof(uint16_t)));

  if (w.hHalfAngle == 0.0f || w.vHalfAngle == 0.0f) {
    w.hHalfAngle = 0.47996554f;
    w.vHalfAngle = 0.37524578f;
  } else {
    // Given angles are full view angles in degrees, and deg*pi/360 is half the angle in radians;
    // for example, 45 gives 0.3927.
    w.hHalfAngle = static_cast<float>(w.hHalfAngle * 3.141592653589793 / 360);
    w.vHalfAngle = static_cast<float>(w.vHalfAngle * 3.141592653589793 / 360);
  }
  // Focal length in pixels is half the rows over the tangent of the vertical half angle: 540 rows
  // at 45 degrees give 270/0.4142, about 652.
  w.focal = static_cast<float>(rows >> 1) / tanf(w.vHalfAngle);
  w.camHeight = 1000;
  memcpy(w.carWidths, CarWidths, sizeof CarWidths);

  w.ringCount = kFreshHistories;
  for (int i = 0; i < kFreshHistories; ++i) w.carRings.push_back(FreshDistHistory(static_cast<uint16_t>(i)));
  w.plateRingCount = kFreshHistories;
  for (int i = 0; i < kFreshHistories; ++i) w.plateRings.push_back(FreshDistHistory(static_cast<uint16_t>(i)));

  // A buffer is reallocated only when it has fewer than 20 entries; a larger existing buffer is
  // kept.
  if (w.resultCap < kFreshBuffers) {
    FreeNull(w.results);
    w.results = static_cast<CARRESULT*>(AdasMalloc(kFreshBuffers * sizeof(CARRESULT)));
    w.resultCap = w.results ? kFreshBuffers : 0;
  }
  if (w.plateResultCap < kFreshBuffers) {
    FreeNull(w.plateResults);
    w.plateResults = static_cast<RectC*>(AdasMalloc(kFreshBuffers * sizeof(RectC)));
    w.plateResultCap = w.plateResults ? kFreshBuffers : 0;
  }
  if (w.laneArrCap < kFreshBuffers) {
    // The lane arrays are either all allocated or all freed, so laneArrCap 20 means every one
    // exists.
    bool all = true;
    for (auto& arr : w.laneArr) {
      FreeNull(arr);
      arr = static_cast<uint16_t*>(AdasMalloc(kFreshBuffers * sizeof(uint16_t)));
      all = all && arr;
    }
    if (all) {
      w.laneArrCap = kFreshBuffers;
    } else {
      for (auto& arr : w.laneArr) FreeNull(arr);
      w.laneArrCap = 0;
    }
  }

  // Bands of rows/40 rows alternate upward from the bottom band, which is 1.
  FreeNull(w.rowStripes);
  w.rowStripes = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(rows)));
  if (w.rowStripes) {
    const uint8_t band = static_cast<uint8_t>(rows / 40);
    uint8_t v = 1;
    for (int r = rows - 1; r >= 0; --r) {
      w.rowStripes[r] = v;
      // Example: 480 rows give bands of 12, with rows 468..479 set to 1 and rows 456..467 set to
      // 0. Under 40 rows the band is 0 and every row is 1.
      if (band != 0 && r % band == 0) v = 1 - v;
    }
  }

  for (LANESIDE* side : {&w.sideL, &w.sideR}) {
    // Each side's angle mean starts at 55 from 800 virtual samples, so real angles shift it
    // slowly.
    side->angleCount = 800;
    side->angleSum = static_cast<float>(800 * 55);
  }

  w.moveFrame = 0;
  // The patch window covers columns 40–60% and rows 50–95% of the frame, scaled by 135/rows: a
  // 540x960 frame gives 243x192 source pixels and a 60x48 patch.
  const int top = rows * 50 / 100, bottom = rows * 95 / 100;
  const int left = cols * 40 / 100, right = cols * 60 / 100;
  w.patchCorners[0] = {static_cast<float>(left), static_cast<float>(top)};
  w.patchCorners[1] = {static_cast<float>(left), static_cast<float>(bottom)};
  w.patchCorners[2] = {static_cast<float>(right), static_cast<float>(top)};
  w.patchCorners[3] = {static_cast<float>(right), static_cast<float>(bottom)};
  w.patchScale = static_cast<float>(135.0 / rows);
  w.patchRows = static_cast<int32_t>(w.patchScale * static_cast<float>(bottom - top));
  w.patchCols = static_cast<int32_t>(w.patchScale * static_cast<float>(right - left));
  FreeNull(w.patchPrev);
  FreeNull(w.patchCur);
  const size_t patchBytes = static_cast<size_t>(w.patchRows) * static_cast<size_t>(w.patchCols);
  // A zero-size patch requests one byte and leaves patchCap at 0.
  w.patchPrev = static_cast<uint8_t*>(AdasMalloc(patchBytes ? patchBytes : 1));
  w.patchCur = static_cast<uint8_t*>(AdasMalloc(patchBytes ? patchBytes : 1));
  if (w.patchPrev && w.patchCur) {
    w.patchCap = static_cast<int32_t>(patchBytes);
  } else {
    FreeNull(w.patchPrev);
    FreeNull(w.patchCur);
    w.patchCap = 0;
  }

  w.score = 100.0f;
}
