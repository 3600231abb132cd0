/*
 * Moves the accepted lane between frame and zoomed lane coordinates and keeps the four search
 * bands and a reference lane current. On a found lane, UpdateRoi measures both lines in frame
 * coordinates, eases the reference vanishing point, feet, angle and width toward them, and
 * rebuilds the bands around the lines. Otherwise the bands widen a step per frame within limits
 * set by the region top. JudgeRoi compares the frame with the reference and sets laneValid with
 * hysteresis, and UpdateZoom converts the bands and the reference vanishing point to lane
 * coordinates.
 */
#include "lane_region.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry.h"
#include "target_math.h"

namespace {

constexpr int32_t kScoreMax = 60, kScoreMin = -5;
constexpr float kPlausibleAngle = 9.0f;

// Shifts the point up by roiTop, then scales it by zoom, and ToFrame inverts this. At zoom 0.5 and
// roiTop 300, frame point (640, 500) becomes (320, 100) and maps back.
PointfC ToLane(const LINEPAIR& l, PointfC p) {
  return PointfC{p.x * l.zoom, (p.y - static_cast<float>(l.roiTop)) * l.zoom};
}

PointfC ToFrame(const LINEPAIR& l, PointfC p) {
  return PointfC{p.x / l.zoom, p.y / l.zoom + static_cast<float>(l.roiTop)};
}

float LineX(const LinePara& line, float row) { return -(line.b * row + line.c) / line.a; }

bool Finite(PointfC p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// What a found frame measures in frame coordinates.
struct LaneMeasure {
  PointfC leftTop, leftBottom, rightTop, rightBottom, vanish;
  LinePara leftLine{}, rightLine{};
  PointfC leftFoot, rightFoot;
  float leftAngle, rightAngle;
};

// False for a degenerate accepted line (both points on one row, or any
// non-finite result): such a frame keeps the previous model and bands.
bool Measure(const LINEPAIR& l, LaneMeasure& m) {
  const int32_t h = l.height;
  m.leftTop = ToFrame(l, l.leftLine.zoomTop);
  m.leftBottom = ToFrame(l, l.leftLine.zoomBottom);
  m.rightTop = ToFrame(l, l.rightLine.zoomTop);
  m.rightBottom = ToFrame(l, l.rightLine.zoomBottom);
  m.vanish = ToFrame(l, l.zoomVanish);
  if (!Finite(m.leftTop) || !Finite(m.leftBottom) || !Finite(m.rightTop) ||
      !Finite(m.rightBottom) || !Finite(m.vanish))
    return false;
  // The feet are where the lines cross the row h/5 below the vanishing point. Each side's angle is
  // taken between the vanishing-point-to-foot vector and straight down.
  const int32_t y0 = TargetToInt32(m.vanish.y + static_cast<float>(h / 5));
  const float fy0 = static_cast<float>(y0);
  LinePP(m.leftLine, m.leftTop, m.leftBottom);
  LinePP(m.rightLine, m.rightTop, m.rightBottom);
  if (m.leftLine.a == 0.0f || m.rightLine.a == 0.0f) return false;
  m.leftFoot = PointfC{LineX(m.leftLine, fy0), fy0};
  m.rightFoot = PointfC{LineX(m.rightLine, fy0), fy0};
  const PointfC down{0.0f, static_cast<float>(h) - m.vanish.y};
  m.leftAngle = Ang2Vectors(PointfC{m.leftFoot.x - m.vanish.x, fy0 - m.vanish.y}, down);
  m.rightAngle = Ang2Vectors(PointfC{m.rightFoot.x - m.vanish.x, fy0 - m.vanish.y}, down);
  return Finite(m.leftFoot) && Finite(m.rightFoot) && std::isfinite(m.leftAngle) &&
         std::isfinite(m.rightAngle);
}

// Moves ref 1/n of the way toward the target: ref 100, target 120 and n 4 give 105.
void MoveToward(PointfC& ref, PointfC to, float n) {
  ref.x += (to.x - ref.x) / n;
  ref.y += (to.y - ref.y) / n;
}

// refWeight grows by one per found frame up to refWeightMax, so at weight 1 the references jump to
// the measurement and afterwards follow ever more slowly. Angle and width move at half that rate.
void UpdateReference(LINEPAIR& l) {
  const float n = static_cast<float>(l.refWeight);
  MoveToward(l.refVanish, l.vanish, n);
  MoveToward(l.refLeftFoot, l.leftFoot, n);
  MoveToward(l.refRightFoot, l.rightFoot, n);
  l.refAngle += (l.laneAngle - l.refAngle) / (2.0f * n);
  const int32_t widthDiff = l.laneWidth - l.refWidth;
  int32_t width = TargetToInt32(static_cast<float>(l.refWidth) +
                                static_cast<float>(widthDiff) / static_cast<float>(2 * l.refWeight));
  // Truncating the sum keeps every downward step but drops an upward one
  // below a pixel, so at full weight the reference would stop up to 109
  // pixels short of a steady, wider lane: more than the width check allows
  // on a 640-wide frame. A differing width moves it by one pixel at least.
  if (width == l.refWidth && widthDiff != 0) width += widthDiff > 0 ? 1 : -1;
  l.refWidth = width;
  l.refWeight = std::min(l.refWeight + 1, l.refWeightMax);
}

void PlaceBands(LINEPAIR& l, const LaneMeasure& m) {
  const int32_t w = l.width, h = l.height;
  // At the bottom, each band is 2d wide around its line's bottom (d is 50 at 1280 wide), with
  // outer edges kept within −30% and 130% of the width.
  const float d = static_cast<float>((w * 50) / 1280);
  PointfC* lo = l.roiLeftOuter;
  PointfC* li = l.roiLeftInner;
  PointfC* ri = l.roiRightInner;
  PointfC* ro = l.roiRightOuter;

  lo[1].x = std::max(m.leftBottom.x - d, static_cast<float>((-30 * w) / 100));
  li[1].x = lo[1].x + 2.0f * d;
  ro[1].x = std::min(m.rightBottom.x + d, static_cast<float>((130 * w) / 100));
  ri[1].x = ro[1].x - 2.0f * d;

  // Band tops start no higher than a tenth of the way from the vanishing
  // row down to the region bottom.
  int32_t t = l.roiTop;
  const float v = m.leftTop.y;
  const float tenth = v + (static_cast<float>(l.roiBottom) - v) / 10.0f;
  // A vanishing row of 300 and a region bottom of 700 put the tenth at 340, so a roiTop of 320
  // moves down to 340.
  if (static_cast<float>(l.roiTop) < tenth) t = TargetToInt32(tenth);
  const float ft = static_cast<float>(t), bottomRow = static_cast<float>(h - 1);
  const int64_t xlT = TargetToInt32(LineX(m.leftLine, ft));
  const int64_t xlB = TargetToInt32(LineX(m.leftLine, bottomRow));
  const int64_t xrT = TargetToInt32(LineX(m.rightLine, ft));
  const int64_t xrB = TargetToInt32(LineX(m.rightLine, bottomRow));
  const int64_t mid = (xlT + xrT) / 2;

  int64_t half = (w * 30) / 1280;
  // A dark left band narrows its top half-width from 30 to 25 pixels per 1280 of width when its
  // line leaves under 5% of the width and the right line ends past 75%. It narrows to 15 when
  // leftAngle also exceeds 60 and rightAngle is under 46. The min keeps the band top from crossing
  // the midpoint between the lines.
  if (l.leftBandDark && xlB * 100 < 5 * w && xrB * 100 > 75 * w)
    half = (m.leftAngle > 60.0f && m.rightAngle < 46.0f) ? (w * 15) / 1280 : (w * 25) / 1280;
  half = std::min(half, mid - xlT);
  lo[0] = PointfC{static_cast<float>(xlT - half), ft};
  li[0] = PointfC{static_cast<float>(xlT + half), ft};

  half = (w * 30) / 1280;
  if (l.rightBandDark && xrB * 100 > 95 * w && xlB * 100 < 25 * w)
    half = (m.rightAngle > 60.0f && m.leftAngle < 46.0f) ? (w * 15) / 1280 : (w * 25) / 1280;
  half = std::min(half, xrT - mid);
  ri[0] = PointfC{static_cast<float>(xrT - half), ft};
  ro[0] = PointfC{static_cast<float>(xrT + half), ft};
}

// Clamps x into a bound: the first test that holds wins.
void Bound(float& x, float below, float above) {
  if (x < below)
    x = below;
  else if (x > above)
    x = above;
}

// At 1280 wide the step is 10: vx − 20 steps to vx − 10 and snaps to vx, vx − 40 stays at vx − 30,
// and vx − 100 snaps to vx for being more than 5% away.
void InnerTopTowards(float& x, int32_t vx, int32_t step, int32_t w) {
  const float fvx = static_cast<float>(vx);
  if (x < fvx)
    x += static_cast<float>(step);
  else if (x > fvx)
    x -= static_cast<float>(step);
  const float dist = std::fabs(x - fvx);
  if (dist < 0.01f * static_cast<float>(w) || dist > 0.05f * static_cast<float>(w)) x = fvx;
}

void WidenBands(LINEPAIR& l) {
  const int32_t w = l.width, h = l.height;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const int32_t step = (w * 10) / 1280;
  const float fstep = static_cast<float>(step);
  const int32_t vx = TargetToInt32(l.refVanish.x);
  const float fvx = static_cast<float>(vx);
  const float top = static_cast<float>(l.roiTop);
  // r1 runs from 1/8 at roiTop 0.72 H to 1/6 at 0.45 H, and r2 runs from −0.1 to 0.1.
  const float r1a[2] = {0.72f * fh, 0.125f}, r1b[2] = {0.45f * fh, 1.0f / 6.0f};
  const float r2a[2] = {0.72f * fh, -0.1f}, r2b[2] = {0.45f * fh, 0.1f};
  const float r1 = PointOfLine(r1a, r1b, top);
  const float r2 = PointOfLine(r2a, r2b, top);
  auto asInt = [](float v) { return static_cast<float>(TargetToInt32(v)); };
  const float near = static_cast<float>((w * 50) / 1280);
  const float keepIn = static_cast<float>((w * 80) / 1280);
  const int32_t tenth = w / 10;
  PointfC* lo = l.roiLeftOuter;
  PointfC* li = l.roiLeftInner;
  PointfC* ri = l.roiRightInner;
  PointfC* ro = l.roiRightOuter;

  // Outer tops step outward and stay between 50/1280 of the width and r1·w from vx, which is 160
  // at 1280 with r1 = 1/8. Outer bottoms also step outward, up to r2·w beyond the frame edge and
  // at least w/10 outside their tops.
  lo[0].x -= fstep;
  Bound(lo[0].x, asInt(fvx - fw * r1), fvx - near);
  lo[1].x -= fstep;
  Bound(lo[1].x, asInt(-r2 * fw), asInt(lo[0].x - static_cast<float>(tenth)));
  ro[0].x += fstep;
  if (ro[0].x > asInt(fvx + fw * r1))
    ro[0].x = asInt(fvx + fw * r1);
  else if (ro[0].x < fvx + near)
    ro[0].x = fvx + near;
  ro[1].x += fstep;
  if (ro[1].x > asInt((r2 + 1.0f) * fw))
    ro[1].x = asInt((r2 + 1.0f) * fw);
  else if (ro[1].x < asInt(ro[0].x + static_cast<float>(tenth)))
    ro[1].x = asInt(ro[0].x + static_cast<float>(tenth));
  // Inner bottoms step inward but come no nearer vx than 95% of the way from the outer bottom, and
  // they stay at least 80/1280 of the width inside it.
  InnerTopTowards(li[0].x, vx, step, w);
  li[1].x += fstep;
  if (li[1].x > asInt((95.0f * fvx + 5.0f * lo[1].x) / 100.0f))
    li[1].x = asInt((95.0f * fvx + 5.0f * lo[1].x) / 100.0f);
  else if (li[1].x < lo[1].x + keepIn)
    li[1].x = lo[1].x + keepIn;
  InnerTopTowards(ri[0].x, vx, step, w);
  ri[1].x -= fstep;
  if (ri[1].x < asInt((95.0f * fvx + 5.0f * ro[1].x) / 100.0f))
    ri[1].x = asInt((95.0f * fvx + 5.0f * ro[1].x) / 100.0f);
  else if (ri[1].x > ro[1].x - keepIn)
    ri[1].x = ro[1].x - keepIn;

  const float bottom = static_cast<float>(l.roiBottom - 1);
  for (PointfC* border : {lo, li, ri, ro}) {
    border[0].y = top;
    border[1].y = bottom;
  }
}

}  // namespace

void UpdateZoom(LINEPAIR& l) {
  for (int k = 0; k < 2; ++k) {
    l.zoomLeftOuter[k] = ToLane(l, l.roiLeftOuter[k]);
    l.zoomRightOuter[k] = ToLane(l, l.roiRightOuter[k]);
    l.zoomLeftInner[k] = ToLane(l, l.roiLeftInner[k]);
    l.zoomRightInner[k] = ToLane(l, l.roiRightInner[k]);
  }
  l.zoomRefVanish = ToLane(l, l.refVanish);
}

void UpdateRoi(LINEPAIR& l) {
  if (!l.laneFound) {
    // Halving the weight cap while the lane is lost makes the references follow the first found
    // frames faster.
    l.refWeight = std::min(l.refWeight, l.refWeightMax >> 1);
    WidenBands(l);
    return;
  }
  LaneMeasure m{};
  if (!Measure(l, m)) return;
  l.leftLine.top = m.leftTop;
  l.leftLine.bottom = m.leftBottom;
  l.rightLine.top = m.rightTop;
  l.rightLine.bottom = m.rightBottom;
  l.vanish = m.vanish;
  l.leftFoot = m.leftFoot;
  l.rightFoot = m.rightFoot;
  l.laneAngle = m.leftAngle + m.rightAngle;
  UpdateReference(l);
  PlaceBands(l, m);
  l.outLeftTop = m.leftTop;
  l.outLeftBottom = m.leftBottom;
  l.outRightTop = m.rightTop;
  l.outRightBottom = m.rightBottom;
}

void JudgeRoi(LINEPAIR& l) {
  const float fw = static_cast<float>(l.width), fh = static_cast<float>(l.height);
  bool plausible = l.laneFound != 0;
  // At 1280×720, the top point must stay within 71 columns and 40 rows of the reference vanishing
  // point, each foot within 71 columns, the width within 213 pixels, and laneAngle within 9
  // degrees.
  if (plausible)
    plausible =
        !(18.0f * std::fabs(l.outLeftTop.x - l.refVanish.x) > fw ||
          18.0f * std::fabs(l.outLeftTop.y - l.refVanish.y) > fh ||
          18.0f * std::fabs(static_cast<float>(TargetToInt32(l.leftFoot.x)) - l.refLeftFoot.x) > fw ||
          18.0f * std::fabs(static_cast<float>(TargetToInt32(l.rightFoot.x)) - l.refRightFoot.x) > fw ||
          6 * std::llabs(int64_t{l.laneWidth} - l.refWidth) > l.width ||
          std::fabs(l.laneAngle - l.refAngle) > kPlausibleAngle);
  l.lanePlausible = plausible ? 0xFF : 0;
  l.laneValid = l.lanePlausible;
  // Plausible frames add 2 to the score, up to 60, and other frames lose 1, down to −5. A
  // plausible frame is valid once the score is positive, and an implausible one is valid while the
  // score is not negative. From 10, ten implausible frames stay valid and the eleventh does not;
  // from −5, the third plausible frame is the first valid one.
  if (plausible) {
    l.laneScore = std::min(l.laneScore + 2, kScoreMax);
    if (l.laneScore <= 0) l.laneValid = 0;
  } else {
    l.laneScore = std::max(l.laneScore - 1, kScoreMin);
    if (l.laneScore >= 0) l.laneValid = 0xFF;
  }
  l.lostFrames = l.laneValid ? 0 : l.lostFrames + 1;
}
