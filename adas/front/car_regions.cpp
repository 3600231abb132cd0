#include "car_regions.h"

#include <cmath>
#include <cstdint>

#include "target_math.h"

namespace {

// Fallbacks and band shapes, in percent of the frame height or width.
constexpr int32_t kNearTopPct = 40, kNearBottomPct = 90;
constexpr int32_t kNearHalfPct = 15, kNearHalfByCarsPct = 13;
constexpr int32_t kNearLeftPct = 35, kNearRightPct = 65;
constexpr int32_t kWideTopPct = 30, kWideBottomPct = 80;
constexpr int32_t kWideLeftPct = 15, kWideRightPct = 85;
constexpr int32_t kNearSpanPct = 50;
// A band must be wider than this many pixels of a 10800-pixel reference.
constexpr int32_t kMinSpanRef = 10800;

int32_t Pct(int32_t v, int32_t pct) { return v * pct / 100; }

// (int)(f * v) with the single-precision product.
int32_t FloatOf(float f, int32_t v) { return TargetToInt32(f * static_cast<float>(v)); }

int64_t FloorHalf(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

bool SpanValid(int32_t lo, int32_t hi, int32_t size) {
  return lo > 0 && lo <= size - 2 && hi > 0 && hi <= size - 2 && hi - lo > kMinSpanRef / size;
}

// The column of a lane line at a row; false when the line gives none that an
// int32 can hold (a tiny a makes it huge or infinite).
bool LaneColumn(const LinePara& l, int32_t row, int64_t& x) {
  const float v = -(l.b * static_cast<float>(row) + l.c) / l.a;
  if (!std::isfinite(v) || v >= 2147483648.0f || v < -2147483648.0f) return false;
  x = static_cast<int32_t>(v);
  return true;
}

void SetRegion(CARREGION& r, int32_t top, int32_t bottom, int32_t left, int32_t right) {
  r.top = top;
  r.bottom = bottom;
  r.left = left;
  r.right = right;
}

}  // namespace

void InitialCarDetector(LINEPAIR& lane, CARDETECTOR& det) {
  const int32_t H = det.height, W = det.width;
  if (det.firstFrame != 0) {
    const int32_t top = FloatOf(0.4f, H), bottom = FloatOf(0.6f, H);
    const int32_t left = FloatOf(0.4f, W), right = FloatOf(0.6f, W);
    SetRegion(det.region2, top, bottom, left, right);
    SetRegion(det.region1, top, bottom, left, right);
    SetRegion(det.region0, top, bottom, left, right);
    return;
  }
  const float row = static_cast<float>(det.vanishRow);

  // Near band rows and half-width.
  int32_t top, bottom, hw;
  if (det.vanishLearned == 0) {
    top = Pct(H, kNearTopPct);
    bottom = Pct(H, kNearBottomPct);
    hw = Pct(W, kNearHalfPct);
  } else if (det.vanishByCars == 0) {
    if (std::abs(det.vanishRow - H / 2) < H / 10) {
      bottom = TargetToInt32(row + 0.25f * static_cast<float>(H));
      top = bottom - Pct(H, kNearSpanPct);
    } else {
      top = Pct(H, kNearTopPct);
      bottom = Pct(H, kNearBottomPct);
    }
    hw = Pct(W, kNearHalfPct);
  } else {
    top = TargetToInt32(row - 0.09f * static_cast<float>(H));
    bottom = TargetToInt32(row + 0.11f * static_cast<float>(H));
    hw = Pct(W, kNearHalfByCarsPct);
  }

  // Lane centre at the band's middle row; a missing line or a centre in the
  // outer quarters puts the band in the middle.
  int64_t cx = W / 2;
  const int32_t mid = static_cast<int32_t>(FloorHalf(int64_t{top} + bottom));
  int64_t x1 = 0, x2 = 0;
  if (det.laneLineL.a != 0.0f && det.laneLineR.a != 0.0f && LaneColumn(det.laneLineL, mid, x1) &&
      LaneColumn(det.laneLineR, mid, x2)) {
    cx = FloorHalf(x1 + x2);
    if (cx <= Pct(W, 25) || cx >= Pct(W, 75)) cx = W / 2;
  }
  int32_t left = static_cast<int32_t>(cx) - hw, right = static_cast<int32_t>(cx) + hw;

  if (!SpanValid(top, bottom, H)) {
    top = Pct(H, kNearTopPct);
    bottom = Pct(H, kNearBottomPct);
  }
  if (!SpanValid(left, right, W)) {
    left = Pct(W, kNearLeftPct);
    right = Pct(W, kNearRightPct);
  }
  SetRegion(det.region0, top, bottom, left, right);

  // Wide band around the horizon.
  if (det.vanishLearned == 0) {
    top = Pct(H, kWideTopPct);
    bottom = Pct(H, kWideBottomPct);
  } else {
    top = TargetToInt32(row - 0.16f * static_cast<float>(H));
    if (top < 0) top = 0;
    bottom = TargetToInt32(row + 0.4f * static_cast<float>(H));
    if (bottom > lane.roiBottom) bottom = lane.roiBottom;
  }
  if (bottom - top < H / 2) top = bottom - H / 2;
  if (top < 0) top = 0;
  if (bottom > H - 1) bottom = H - 1;
  if (!SpanValid(top, bottom, H)) {
    top = Pct(H, kWideTopPct);
    bottom = Pct(H, kWideBottomPct);
  }
  left = Pct(W, kWideLeftPct);
  right = Pct(W, kWideRightPct);
  if (left < 0) left = 0;
  if (right > W - 1) right = W - 1;
  if (!SpanValid(left, right, W)) {
    left = 0;
    right = W - 1;
  }
  SetRegion(det.region1, top, bottom, left, right);

  SetRegion(det.region2, 0, H - 1, 0, W - 1);

  // Small frames: the near band's own fallbacks may fail the checks too.
  CARREGION& n = det.region0;
  if (!SpanValid(n.top, n.bottom, H)) {
    n.top = 0;
    n.bottom = H - 1;
  }
  if (!SpanValid(n.left, n.right, W)) {
    n.left = 0;
    n.right = W - 1;
  }
}

namespace {

// Sizes are multiplied only when the scale truncated to an integer is not 1
// (so a scale between 1 and 2 keeps the region's size).
void SizeLevel(const CARREGION& r, CARLEVEL& level, float scale) {
  level.rows = r.bottom - r.top + 1;
  level.cols = r.right - r.left + 1;
  level.scale = scale;
  if (TargetToInt32(scale) != 1) {
    level.rows = TargetToInt32(static_cast<float>(level.rows) * scale);
    level.cols = TargetToInt32(static_cast<float>(level.cols) * scale);
  }
}

}  // namespace

void CreatCarDetectMem(CARDETECTOR& det) {
  const float h = static_cast<float>(det.height);
  SizeLevel(det.region2, det.level2, 108.0f / h);
  SizeLevel(det.region1, det.level1, 180.0f / h);
  SizeLevel(det.region0, det.level0, 1.0f);
}
