/*
 * Runs the per-frame warning pipeline. It also holds the steps that suppress warnings, keep the
 * car width table sorted, settle overlapping car and plate boxes, pick and lock the nearest
 * in-lane car, and pull the lane's near-car row towards close vehicles. WarnImport fixes the
 * order: vanishing-point learning runs before WarnObjects, whose nearest flags on the car rings
 * are read later by IsCarNear and DistUpdateLane, and IgnoreWarn runs last.
 */
#include "warn_pipeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "collision_warning.h"
#include "dist_history.h"
#include "geometry.h"
#include "lane_warning.h"
#include "stand_still.h"
#include "vanish_learning.h"
#include "warn_lines.h"

namespace {

constexpr float kLaneMinSpeed = 30.0f, kCarMinSpeed = 10.0f;  // km/h
constexpr float kCloseM = 10.0f, kNearRowM = 3.0f;
constexpr float kNoDistance = 10000000.0f;
constexpr float kPlateOverlap = 0.3f, kPlateNearM = 4.0f;

// True when entry i has an id inside the ring table and that ring is flagged nearest.
bool Nearest(const std::vector<CARDISTTIMG>& rings, const std::vector<uint16_t>& ids, size_t i) {
  return i < ids.size() && ids[i] < rings.size() && rings[ids[i]].nearest;
}

// Exchange sort of `n` values `stride` apart.
void SortStrided(uint16_t* v, int32_t n, int32_t stride) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (v[j * stride] < v[i * stride]) std::swap(v[i * stride], v[j * stride]);
}

bool StrictlyInside(const RectC& r, int32_t x, int32_t y) {
  return r.x < x && x < r.x + r.width && r.y < y && y < r.y + r.height;
}

void MoveNearRow(LINEPAIR& l, const RectC& box) {
  const int32_t h = l.height;
  l.nearCarSeen = 0xFF;
  const int32_t bottom = box.y + box.height;
  // Below the car, the row moves two-thirds of the gap down, capped at h-1: row 300 with bottom
  // 360 becomes 340. Above it, the row rises by the gap divided by h*30/540: at h=540, row 400
  // with bottom 340 becomes 398. Heights under 18 give a divisor of 0 and no move.
  if (l.nearCarRow < bottom) {
    l.nearCarRow += (bottom - l.nearCarRow) * 2 / 3;
    if (l.nearCarRow >= h - 1) l.nearCarRow = h - 1;
  } else if (h * 30 / 540 != 0) {
    l.nearCarRow -= (l.nearCarRow - bottom) / (h * 30 / 540);
  }
}

}  // namespace

void IgnoreWarn(WARN& w) {
  w.laneIgnore = 0;
  w.carIgnore = 0;
  // Being stopped, or having no valid speed while the external still flag is used and set,
  // suppresses both warnings. Otherwise, lane warnings are suppressed below speed 30 and car
  // warnings below 10.
  if (w.stopped) w.laneIgnore = w.carIgnore = 0xFF;
  if (!w.speedValid && w.useExtStill && w.extStill) w.laneIgnore = w.carIgnore = 0xFF;
  if (!w.laneIgnore && w.speedValid && w.speed < kLaneMinSpeed) w.laneIgnore = 0xFF;
  if (!w.carIgnore && w.speedValid && w.speed < kCarMinSpeed) w.carIgnore = 0xFF;
}

void UpdataCarTable(WARN& w) {
  w.tableTick += 1;
  // Re-sorts only when the table is marked dirty and exists, and more than fps calls have passed
  // since the last sort; the tick keeps counting while the table is clean.
  if (!w.tableDirty || w.tableTick <= w.fps || !w.widthTable) return;
  w.tableValid = 0xFF;
  const int32_t rows = w.tableRows, cols = w.tableCols;
  uint16_t* t = w.widthTable;
  // Rows are sorted from the first row whose last column exceeds 1 (row 0 if none does). Then each
  // column is sorted from its first entry of at least 2, leaving leading entries of 0 and 1 in
  // place.
  int32_t first = 0;
  for (int32_t r = 0; r < rows; ++r)
    if (t[r * cols + cols - 1] > 1) {
      first = r;
      break;
    }
  for (int32_t r = first; r < rows; ++r) SortStrided(t + r * cols, cols, 1);
  for (int32_t c = 0; c < cols; ++c) {
    int32_t from = 0;
    for (int32_t r = 0; r < rows; ++r)
      if (t[r * cols + c] >= 2) {
        from = r;
        break;
      }
    SortStrided(t + from * cols + c, rows - from, cols);
  }
  w.tableDirty = 0;
  w.tableTick = 0;
}

void DispWho(WARN& w) {
  for (size_t p = 0; p < w.plateCarBoxes.size() && p < w.plateShow.size(); ++p) {
    if (!w.plateShow[p]) continue;
    const RectC b = w.plateCarBoxes[p];
    const float d = p < w.plateDists.size() ? w.plateDists[p] : 0.0f;
    const int32_t bx = b.x + b.width / 2, by = b.y + b.height / 2;
    for (size_t c = 0; c < w.carBoxes.size() && c < w.carShow.size(); ++c) {
      if (!w.carShow[c]) continue;
      const RectC a = w.carBoxes[c];
      const int32_t ax = a.x + a.width / 2, ay = a.y + a.height / 2;
      // A pair is considered only when either box's centre lies strictly inside the other.
      if (!StrictlyInside(a, bx, by) && !StrictlyInside(b, ax, ay)) continue;
      RectC inter{};
      float small = 0.0f, large = 0.0f;
      OverLap(b, a, inter, small, large);
      if (!(large > 0.0f)) continue;
      // With a positive overlap, the plate box gives way when the larger OverLap value reaches 0.3
      // or the plate is 4 or more away; otherwise the car box is hidden.
      if (large >= kPlateOverlap || d >= kPlateNearM)
        w.plateShow[p] = 0;
      else
        w.carShow[c] = 0;
    }
  }
}

void IsCarNear(WARN& w) {
  w.nearFound = 0;
  float best = kNoDistance;
  bool close = false;
  size_t chosen = 0;
  int32_t chosenId = -1;
  for (size_t i = 0; i < w.carBoxes.size() && i < w.carDists.size(); ++i) {
    if (!Nearest(w.carRings, w.carIds, i)) continue;
    // Among cars flagged nearest, the smallest distance wins, compared against the truncated best;
    // nearClose needs one such car below 10.
    if (w.carDists[i] < kCloseM) close = true;
    if (w.carDists[i] < best) {
      best = std::trunc(w.carDists[i]);
      chosen = i;
      chosenId = w.carIds[i];
      w.nearFound = 0xFF;
    }
  }
  if (w.nearFound) {
    w.nearBox = w.carBoxes[chosen];
    w.nearDist = w.carDists[chosen];
    w.nearType = chosen < w.carTypes.size() ? w.carTypes[chosen] : 0;
  }
  w.nearClose = (close && w.nearFound) ? 0xFF : 0;

  bool plateFound = false;
  float plateDist = 0.0f;
  for (size_t i = 0; i < w.plateBoxes.size() && i < w.plateDists.size(); ++i) {
    if (!Nearest(w.plateRings, w.plateIds, i)) continue;
    plateFound = true;
    // If several plates are flagged, the last one's distance is used.
    plateDist = w.plateDists[i];
  }
  // A car and a plate found together lock the chosen car's id. While locked with no car found, the
  // lock lasts as long as that ring is seen; a different nearest car drops it.
  if (!w.locked) {
    if (w.nearFound && plateFound) {
      w.lockId = chosenId;
      w.locked = 0xFF;
    }
  } else if (!w.nearFound) {
    const bool valid = w.lockId >= 0 && static_cast<size_t>(w.lockId) < w.carRings.size();
    w.locked = valid ? w.carRings[w.lockId].seen : 0;
  } else if (w.lockId != chosenId) {
    w.locked = 0;
  }
  w.plateCloser = 0;
  // plateCloser flags a plate that appears while plates are inactive, or a plate nearer than the
  // least distance since plates last vanished; a frame with no plate resets that minimum.
  if (!plateFound) {
    w.plateMinDist = 1e9f;
  } else if (!w.plateActive) {
    w.plateCloser = 0xFF;
  } else if (plateDist < w.plateMinDist) {
    w.plateCloser = 0xFF;
    w.plateMinDist = plateDist;
  }
  // Plates stay active while the car lock holds or a plate is found.
  w.plateActive = (!w.locked && !plateFound) ? 0 : 0xFF;
}

void DistUpdateLane(WARN& w, LINEPAIR& l, CARDETECTOR&) {
  // Only nearest cars and plates with a distance in (0, 3] pull the near-car row.
  for (size_t i = 0; i < w.carBoxes.size() && i < w.carDists.size(); ++i)
    if (Nearest(w.carRings, w.carIds, i) && w.carDists[i] > 0.0f && w.carDists[i] <= kNearRowM)
      MoveNearRow(l, w.carBoxes[i]);
  for (size_t i = 0; i < w.plateCarBoxes.size() && i < w.plateDists.size(); ++i)
    if (Nearest(w.plateRings, w.plateIds, i) && w.plateDists[i] > 0.0f &&
        w.plateDists[i] <= kNearRowM)
      MoveNearRow(l, w.plateCarBoxes[i]);
}

void WarnImport(WARN& w, LINEPAIR& l, CARDETECTOR& t) {
  // LaneUpdataCar must come before CarUpdataLane, which clears the vanishCarSample flag that
  // LaneUpdataCar reads from the previous frame.
  LaneUpdataCar(l, t);
  CarUpdataLane(l, t);
  MoveDetect(w);
  UpdataDistTime(w);
  WarnObjects(w, l, t);
  LaneWarning(w, l);
  CarWarning(w);
  UpdataCarTable(w);
  UpdataPlateDistTime(w);
  PlateWarnObjects(w);
  DispWho(w);
  AdjustPlateDists(w);
  PlateWarning(w);
  IsCarNear(w);
  DistUpdateLane(w, l, t);
  IgnoreWarn(w);
}
