/*
 * Decides whether the lane points of one side bend away from a straight line. CornerDir sums point
 * columns per lane-image row and keeps the long runs that Cnc1D reports, then averages each row.
 * It splits the kept span into top, middle and bottom groups and measures how far the middle rows
 * sit from the line through the top and bottom means. It returns 1 or -1 for a bend to one side
 * and 0 otherwise.
 */
#include "lane_bend.h"

#include <cmath>
#include <cstring>

#include "geometry.h"
#include "profile_helpers.h"

namespace {

// Mean point of the rows of one group.
struct Group {
  // Mean divides by rows, so callers first check that every group has more than one row.
  float sumX = 0.0f, sumY = 0.0f;
  int32_t rows = 0;
  void Add(int32_t x, int32_t y) {
    sumX += static_cast<float>(x);
    sumY += static_cast<float>(y);
    ++rows;
  }
  PointfC Mean() const {
    return PointfC{sumX / static_cast<float>(rows), sumY / static_cast<float>(rows)};
  }
};

}  // namespace

int32_t CornerDir(LINEPAIR& l, int32_t side) {
  const bool left = side == kBendLeftSide;
  const LanePoint* pts = left ? l.leftPts : l.rightPts;
  const int32_t count = left ? l.leftPtCount : l.rightPtCount;
  int32_t* xs = left ? l.leftRowX : l.rightRowX;
  int16_t* ns = left ? l.leftRowN : l.rightRowN;
  const int32_t cap = left ? l.leftRowCap : l.rightRowCap;
  const int32_t rows = l.laneRows;
  // The row arrays must hold all laneRows entries; otherwise no bend is reported.
  if (!xs || !ns || cap < rows || rows < 1) return 0;

  std::memset(xs, 0, static_cast<size_t>(rows) * sizeof(int32_t));
  std::memset(ns, 0, static_cast<size_t>(rows) * sizeof(int16_t));
  for (int32_t i = 0; i < count && pts; ++i) {
    if (pts[i].y >= rows) continue;
    xs[pts[i].y] += pts[i].x;
    ns[pts[i].y] += 1;
  }

  Cnc1D(xs, rows, l.runSign, l.runLength, l.runStart, l.runEnd);
  bool longRun = false, dropped = false;
  for (size_t k = 0; k < l.runSign.size(); ++k) {
    if (l.runSign[k] == 0) continue;
    // A run longer than a third of the rows is needed for any result; runs shorter than a sixth
    // are dropped.
    if (3 * l.runLength[k] > rows) longRun = true;
    if (6 * l.runLength[k] < rows) {
      l.runSign[k] = 0;
      dropped = true;
    }
  }
  if (!longRun) return 0;
  if (dropped) {
    ExtendCnc1D(xs, rows, l.runSign, l.runLength, l.runStart, l.runEnd, l.mergedSign,
                l.mergedLength);
    for (int32_t y = 0; y < rows; ++y)
      if (xs[y] == 0) ns[y] = 0;
  }
  int32_t first = -1, last = -1;
  for (size_t k = 0; k < l.runSign.size(); ++k) {
    if (l.runSign[k] == 0) continue;
    if (first < 0) first = l.runStart[k];
    last = l.runEnd[k];
  }
  if (first < 0) {
    first = 0;
    last = rows - 1;
  }

  for (int32_t y = 0; y < rows; ++y)
    if (ns[y] > 0) xs[y] /= ns[y];
  const int32_t span = last - first + 1;
  // A fifth of the span is trimmed at each end: rows 0..99 give a = 20 and b = 79.
  const int32_t a = first + span / 5, b = last - span / 5;
  Group top, middle, bottom;
  for (int32_t y = 0; y < rows; ++y) {
    if (xs[y] <= 0) continue;
    if (y < a)
      top.Add(xs[y], y);
    else if (y < b)
      middle.Add(xs[y], y);
    else
      bottom.Add(xs[y], y);
  }
  if (top.rows <= 1 || middle.rows <= 1 || bottom.rows <= 1) return 0;

  LinePara line{};
  LinePP(line, top.Mean(), bottom.Mean());
  const float norm = sqrtf(line.a * line.a + line.b * line.b);
  int32_t n = 0, positive = 0, negative = 0, measured = 0;
  float sum = 0.0f;
  for (int32_t y = a; y < b; ++y) {
    if (y < 0 || y >= rows || xs[y] <= 0) continue;
    ++measured;
    float s = line.a * static_cast<float>(xs[y]) + line.b * static_cast<float>(y) + line.c;
    if (left) s = -s;
    const float dist = std::fabs(s) / norm;
    // Offsets of one pixel or less are ignored; the negated test also skips a NaN distance.
    if (!(dist > 1.0f)) continue;
    ++n;
    sum += dist;
    if (s > 0.0f) ++positive;
    if (s < 0.0f) ++negative;
  }
  // The lane image steps a straight line's row means by whole pixels now
  // and then; at 360 rows the limits below equal the 1.0-pixel floor of the
  // counted rows, so one such row alone would bend the line. A bend moves
  // most middle rows: fewer than a quarter of them off the line is none.
  if (n == 0 || 4 * n < measured) return 0;
  const float mean = sum / static_cast<float>(n);
  const float h = static_cast<float>(l.height);
  int32_t share;
  // The limits scale with height: at 540 rows, a mean over 2 pixels needs more than 60% of the
  // off-line rows on one side, and a mean over 1.5 pixels needs more than 70%.
  if (mean > 2.0f * h / 540.0f)
    share = 6;
  else if (mean > 1.5f * h / 540.0f)
    share = 7;
  else
    return 0;
  // For example, n = 10 with share 6 needs at least 7 rows on one side.
  if (10 * negative > share * n) return 1;
  if (10 * positive > share * n) return -1;
  return 0;
}
