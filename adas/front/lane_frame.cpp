/*
 * Builds the lane image for one frame and picks bright, edged pixels in the left and right search
 * bands as lane points. GetLineDetectFrame clears the lane image and the accumulator, scales the
 * ROI rows into the lane image and blends over each car box. GetBinaImg then computes each row's
 * band borders and brightness, collects points brighter than a per-row threshold, and drops
 * weak-gradient points on each side. Once a lane is found, it asks CornerDir for each side's bend.
 */
#include "lane_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "geometry.h"
#include "lane_bend.h"
#include "lane_detect.h"
#include "target_math.h"

namespace {

constexpr int32_t kMinRowContrast = 14;
constexpr int32_t kDarkMean = 120, kDarkMax = 180;
constexpr int32_t kBrightRowMean = 120;
constexpr uint8_t kMinGradientLimit = 10;

// Column of a border line on a lane-image row; a degenerate line saturates.
int32_t BorderX(const LinePara& line, int32_t y) {
  // Solves a x + b y + c = 0 for x at row y.
  return TargetToInt32(-(line.b * static_cast<float>(y) + line.c) / line.a);
}

void PaintCarBox(LINEPAIR& l, const RectC& box) {
  const float zoom = l.zoom;
  // The box grows by a fifth of its width on each side and by a tenth of its height above and
  // below, then is clipped to two pixels inside the frame.
  int32_t x0 = box.x - box.width / 5;
  int32_t w1 = box.width + (2 * box.width) / 5;
  int32_t y0 = box.y - box.height / 10;
  int32_t h1 = box.height + box.height / 5;
  if (x0 < 0) x0 = 0;
  if (x0 + w1 > l.width - 2) w1 = l.width - x0 - 2;
  if (y0 < 0) y0 = 0;
  if (y0 + h1 > l.height - 2) h1 = l.height - y0 - 2;

  const int32_t c0 = TargetToInt32(static_cast<float>(x0) * zoom);
  // Frame coordinates map into the lane image by zoom, with rows counted from roiTop.
  int32_t r0 = TargetToInt32(static_cast<float>(y0 - l.roiTop) * zoom);
  int32_t c1 = TargetToInt32(static_cast<float>(c0) + static_cast<float>(w1) * zoom);
  int32_t r1 = TargetToInt32(static_cast<float>(r0) + static_cast<float>(h1) * zoom);
  // A box whose scaled rows are both at or above row 0, or both at or below the last row, lies
  // outside the lane image and is skipped.
  if (!((r0 > 0 || r1 > 0) && (r0 < l.laneRows - 1 || r1 < l.laneRows - 1))) return;
  r1 = std::min(r1, l.laneRows - 1);
  r0 = std::max(r0, 0);
  // The scaled right edge can round onto the column past the image.
  c1 = std::min(c1, l.laneCols - 1);
  // A box pushed off the right edge or the bottom has no ramp to paint.
  if (c1 <= c0 || r1 < r0) return;

  const int32_t span = c1 - c0;
  if (!GrowLaneBuffer(l.rampLeft, l.rampLeftCap, span + 1) ||
      !GrowLaneBuffer(l.rampRight, l.rampRightCap, span + 1))
    return;
  for (int32_t k = 0; k <= span; ++k) {
    // rampLeft falls from 128 at c0 to 0 at c1, so each row becomes a straight blend of its two
    // edge pixels; e.g. edges of 100 and 200 give 150 midway.
    l.rampLeft[k] = static_cast<uint8_t>(((c1 - (c0 + k)) * 128) / span);
    l.rampRight[k] = static_cast<uint8_t>(128 - l.rampLeft[k]);
  }
  for (int32_t r = r0; r <= r1; ++r) {
    uint8_t* row = l.laneImg + static_cast<size_t>(r) * l.laneCols;
    const int32_t a = row[c0], b = row[c1];
    for (int32_t c = c0; c <= c1; ++c)
      row[c] = static_cast<uint8_t>((a * l.rampLeft[c - c0] + b * l.rampRight[c - c0]) >> 7);
  }
}

// Band statistics of one side over the scanned rows.
struct BandStats {
  int32_t mean = 0;  // bm
  int32_t max = 0;   // bx
};

struct SideView {
  // The references bind one side's LINEPAIR members, so the same routines fill either side.
  LanePoint*& pts;
  int32_t& count;
  int32_t& cap;
  uint8_t*& grad;
  int32_t& gradCap;
  int32_t* rowMean;
  int32_t* rowMax;
  int32_t bandLo;  // index of the band's first column in rowBands
  // established is laneFound for the left side and laneValid for the right, and it chooses the
  // form of the gradient table.
  bool established;
};

void CollectPoints(LINEPAIR& l, SideView& s, const BandStats& st, int32_t first, int32_t last,
                   int32_t need) {
  s.count = 0;
  // The list is sized to every band column; if it cannot grow, the side keeps no points.
  if (!GrowLaneList(s.pts, s.cap, need)) return;
  // cp is the band max, capped at 1.5 times the band mean.
  const int32_t cp = static_cast<float>(st.max) > static_cast<float>(st.mean) * 1.5f
                         ? TargetToU8(static_cast<float>(st.mean) * 1.5f)
                         : st.max;
  const int32_t middle = (first + last) / 2;
  for (int32_t y = first; y <= last; ++y) {
    const int32_t mean = s.rowMean[y], mx = s.rowMax[y];
    if (mx - mean > kMinRowContrast) {
      // Rows with more than 14 levels between mean and max use a threshold weighted 26/24/24/26
      // over row mean, row max, cp and band mean; e.g. 60, 150, 120 and 80 give 101.
      const int32_t t = (mean * 26 + mx * 24 + cp * 24 + st.mean * 26) / 100;
      const uint16_t* band = l.rowBands + static_cast<size_t>(y) * 4 + s.bandLo;
      const uint8_t* row = l.laneImg + l.rowStart[y];
      for (int32_t x = band[0]; x <= band[1]; ++x)
        if (row[x] >= t && s.count < s.cap)
          s.pts[s.count++] = LanePoint{static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    }
    // A bright lower road (a bonnet, a low sun) ends the search of the band.
    if (!l.laneFound && y > middle &&
        (mean > kBrightRowMean || mean > 2 * st.mean ||
         static_cast<float>(mean) > 0.4f * static_cast<float>(st.max)))
      break;
  }
}

void FilterByGradient(LINEPAIR& l, SideView& s, const BandStats& st) {
  if (s.count == 0) return;
  if (!GrowLaneList(s.grad, s.gradCap, s.count)) {
    s.count = 0;
    return;
  }
  const int32_t lc = l.laneCols;
  uint32_t sum = 0;
  // The gradient is the mean horizontal difference across x over rows y-1..y+1; the band borders
  // and the row range keep these reads inside the image.
  for (int32_t i = 0; i < s.count; ++i) {
    const int32_t x = s.pts[i].x, y = s.pts[i].y;
    const uint8_t* r = l.laneImg + static_cast<size_t>(y) * lc;
    const uint8_t* up = r - lc;
    const uint8_t* down = r + lc;
    const int32_t g = (std::abs(r[x - 1] - r[x + 1]) + std::abs(up[x - 1] - up[x + 1]) +
                       std::abs(down[x - 1] - down[x + 1])) /
                      3;
    s.grad[i] = static_cast<uint8_t>(g);
    sum += static_cast<uint32_t>(g);
  }
  const int32_t mg =
      TargetToInt32(static_cast<float>(sum) / (static_cast<float>(s.count) + 0.00001f));

  uint8_t table[256];
  // Until the side is established, the limit rises along a line from mg at the band mean to 1.6 mg
  // halfway between the band max and 255; afterwards it is a flat 70% of mg; both forms are
  // floored at 10.
  const int32_t farX = (st.max + 255) / 2;
  // A saturated band puts both table points on one column: no line through
  // them, so the constant form serves.
  if (!s.established && farX != st.mean) {
    const float p0[2] = {static_cast<float>(st.mean), static_cast<float>(mg)};
    const float p1[2] = {static_cast<float>(farX), static_cast<float>(mg) * 1.6f};
    for (int32_t i = 0; i < 256; ++i)
      table[i] = std::max(TargetToU8(PointOfLine(p0, p1, static_cast<float>(i))), kMinGradientLimit);
  } else {
    const uint8_t v = std::max(TargetToU8(static_cast<float>(mg) * 0.7f), kMinGradientLimit);
    std::memset(table, v, sizeof table);
  }
  int32_t kept = 0;
  // Kept points and their gradients are compacted to the front in their original order.
  for (int32_t i = 0; i < s.count; ++i) {
    const uint8_t g = s.grad[i];
    if (g >= table[g]) {
      s.pts[kept] = s.pts[i];
      s.grad[kept] = g;
      ++kept;
    }
  }
  s.count = kept;
}

bool GrowRowPair(int32_t*& x, int16_t*& n, int32_t& cap, int32_t rows) {
  // Both arrays are replaced together; on failure both are freed, cap is set to 0 and false is
  // returned.
  if (rows <= cap && x && n) return true;
  FreeNull(x);
  FreeNull(n);
  cap = 0;
  if (rows <= 0) return false;
  x = static_cast<int32_t*>(AdasMalloc(static_cast<size_t>(rows) * sizeof(int32_t)));
  n = static_cast<int16_t*>(AdasMalloc(static_cast<size_t>(rows) * sizeof(int16_t)));
  if (x && n) {
    cap = rows;
    return true;
  }
  FreeNull(x);
  FreeNull(n);
  return false;
}

}  // namespace

void GetLineDetectFrame(LINEPAIR& l) {
  if (l.laneImg && l.laneRows > 0 && l.laneCols > 0)
    std::memset(l.laneImg, 0, static_cast<size_t>(l.laneRows) * l.laneCols);
  if (l.acc && l.accRhos > 0)
    std::memset(l.acc, 0, static_cast<size_t>(l.accAngles) * l.accRhos * sizeof(uint16_t));
  const bool haveTable = GrowLaneBuffer(l.scratchA, l.scratchACap, l.laneCols);
  if (!l.laneImg || !l.frame || !haveTable) return;
  // The source rect starts at roiTop scaled by zoom; scratchA is grown to laneCols entries before
  // GetRoiImg runs.
  const RectC rect{0, TargetToInt32(static_cast<float>(l.roiTop) * l.zoom), l.laneCols, l.laneRows};
  GetRoiImg(l.laneImg, l.frame, l.height, l.width, rect, l.zoom, l.scratchA);
  // Car boxes are blended after the copy so that they overwrite the scaled pixels.
  for (const RectC& box : l.carBoxes) PaintCarBox(l, box);
}

void GetBinaImg(LINEPAIR& l) {
  l.leftPtCount = l.rightPtCount = 0;
  l.leftBend = l.rightBend = 0;
  const int32_t lc = l.laneCols;
  if (!l.laneImg || !l.rowStart || l.rowCap < l.laneRows || l.laneRows < 3 || lc < 3) return;

  LinePara outerL{}, outerR{}, innerL{}, innerR{};
  LinePP(outerL, l.zoomLeftOuter[0], l.zoomLeftOuter[1]);
  LinePP(outerR, l.zoomRightOuter[0], l.zoomRightOuter[1]);
  LinePP(innerL, l.zoomLeftInner[0], l.zoomLeftInner[1]);
  LinePP(innerR, l.zoomRightInner[0], l.zoomRightInner[1]);

  // The scan starts at the top point of the left inner border, never above row 1, and ends at
  // laneRows-2, so every point has rows above and below it for the gradient.
  const int32_t first =
      l.zoomLeftInner[0].y < 1.0f ? 1 : std::max(1, TargetToInt32(l.zoomLeftInner[0].y));
  const int32_t last = l.laneRows - 2;

  int32_t needL = 0, needR = 0;
  for (int32_t y = last; y >= first; --y) {
    // Every border stays inside 1..laneCols-2 so that the gradient reads
    // of the points never leave the image; an empty band stays empty.
    const int32_t xlo = std::clamp(BorderX(outerL, y), 1, lc - 1);
    const int32_t xli = std::clamp(BorderX(innerL, y), 1, lc - 2);
    const int32_t xri = std::clamp(BorderX(innerR, y), 1, lc - 2);
    const int32_t xro = std::clamp(BorderX(outerR, y), 0, lc - 2);
    uint16_t* band = l.rowBands + static_cast<size_t>(y) * 4;
    band[0] = static_cast<uint16_t>(xlo);
    band[1] = static_cast<uint16_t>(xli);
    band[2] = static_cast<uint16_t>(xri);
    band[3] = static_cast<uint16_t>(xro);
    // needL and needR count the band columns, an upper bound on each side's points.
    needL += std::max(0, xli - xlo + 1);
    needR += std::max(0, xro - xri + 1);
  }

  BandStats left, right;
  int64_t sumL = 0, sumR = 0, countL = 0, countR = 0;
  for (int32_t y = first; y <= last; ++y) {
    l.rowStart[y] = y * lc;
    const uint8_t* row = l.laneImg + l.rowStart[y];
    const uint16_t* band = l.rowBands + static_cast<size_t>(y) * 4;
    for (int side = 0; side < 2; ++side) {
      const int32_t lo = band[side * 2], hi = band[side * 2 + 1];
      int32_t s = 0, n = 0, mx = 0;
      for (int32_t x = lo; x <= hi; ++x) {
        s += row[x];
        mx = std::max<int32_t>(mx, row[x]);
        ++n;
      }
      const int32_t mean =
          TargetToInt32(static_cast<float>(s) / (static_cast<float>(n) + 0.00001f));
      if (side == 0) {
        l.leftRowMean[y] = mean;
        l.leftRowMax[y] = mx;
        sumL += s;
        countL += n;
        left.max = std::max(left.max, mx);
      } else {
        l.rightRowMean[y] = mean;
        l.rightRowMax[y] = mx;
        sumR += s;
        countR += n;
        right.max = std::max(right.max, mx);
      }
    }
  }
  left.mean = TargetToInt32(static_cast<float>(sumL) / (static_cast<float>(countL) + 0.00001f));
  right.mean = TargetToInt32(static_cast<float>(sumR) / (static_cast<float>(countR) + 0.00001f));
  // A side is dark when its band mean is under 120 and its max is under 180.
  l.leftBandDark = (left.mean < kDarkMean && left.max < kDarkMax) ? 0xFF : 0;
  l.rightBandDark = (right.mean < kDarkMean && right.max < kDarkMax) ? 0xFF : 0;

  SideView leftSide{l.leftPts,    l.leftPtCount, l.leftPtCap, l.leftGrad, l.leftGradCap,
                    l.leftRowMean, l.leftRowMax, 0,          l.laneFound != 0};
  SideView rightSide{l.rightPts,    l.rightPtCount, l.rightPtCap, l.rightGrad, l.rightGradCap,
                     l.rightRowMean, l.rightRowMax, 2,           l.laneValid != 0};
  if (first <= last) {
    CollectPoints(l, leftSide, left, first, last, needL);
    CollectPoints(l, rightSide, right, first, last, needR);
  }
  FilterByGradient(l, leftSide, left);
  FilterByGradient(l, rightSide, right);

  if (!l.laneFound) return;
  // Bend checks run only once a lane is found, and for each side only when its row arrays could
  // grow.
  if (GrowRowPair(l.leftRowX, l.leftRowN, l.leftRowCap, l.laneRows))
    l.leftBend = CornerDir(l, kBendLeftSide);
  if (GrowRowPair(l.rightRowX, l.rightRowN, l.rightRowCap, l.laneRows))
    l.rightBend = CornerDir(l, kBendRightSide);
}
