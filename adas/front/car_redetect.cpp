#include "car_redetect.h"

#include <algorithm>
#include <cmath>

#include "adas_alloc.h"
#include "geometry.h"
#include "haar_scan.h"
#include "mat_c.h"
#include "night_car.h"
#include "target_math.h"

namespace {

constexpr int32_t kStageLimit = 13;
constexpr float kTargetWidth = 30.0f;
// Re-detection windows from 85 to 130 % of the box. Beside the lane the
// scan steps its 24-pixel window by 1.2 (24, 29, 35): a box of 60 pixels
// or more, resampled to 30, with windows up to 115 % (34) was tried with
// windows of 29 alone, so every hit was narrower than the box and a still
// car's box shrank cycle after cycle. Up to 130 % the 35 is tried too.
constexpr int32_t kMinWindowPct = 85, kMaxWindowPct = 130;
constexpr float kTrackStepInLane = 1.1f, kTrackStepAside = 1.2f;
// A scan tries windows more than this much smaller than its image.
constexpr int32_t kScanRoom = 11;
// Columns at the edges of a night scan's feature image that hold no codes.
constexpr int32_t kFeatureBorder = 11;

// Day classes tried, in order, and the code returned when none finds the
// car. Codes 19-30 have no cascade; they only decide the returned code.
struct TrialOrder {
  uint8_t count;
  uint8_t classes[19];
  uint8_t none;
};

const TrialOrder kOrders[31] = {
    {7, {0, 2, 1, 3, 16, 17, 18}, 30},
    {7, {0, 2, 1, 3, 16, 17, 18}, 30},
    {7, {2, 0, 3, 1, 16, 17, 18}, 30},
    {7, {0, 2, 3, 1, 16, 17, 18}, 30},
    {19, {4, 5, 6, 7, 8, 3, 2, 1, 0, 16, 17, 11, 10, 9, 12, 13, 14, 15, 18}, 30},
    {19, {5, 4, 6, 7, 8, 3, 2, 1, 0, 16, 17, 11, 10, 9, 12, 13, 14, 15, 18}, 30},
    {19, {6, 7, 8, 5, 4, 3, 2, 1, 0, 16, 17, 13, 15, 9, 10, 11, 12, 14, 18}, 30},
    {19, {7, 14, 6, 8, 5, 4, 3, 2, 1, 0, 16, 17, 13, 15, 9, 10, 11, 12, 18}, 30},
    {19, {8, 6, 7, 5, 4, 3, 2, 1, 0, 16, 17, 13, 15, 9, 10, 11, 12, 14, 18}, 30},
    {19, {9, 12, 10, 11, 17, 14, 13, 15, 5, 4, 3, 2, 1, 0, 16, 8, 7, 6, 18}, 30},
    {19, {10, 11, 9, 12, 17, 14, 13, 15, 5, 4, 3, 2, 1, 0, 16, 8, 7, 6, 18}, 30},
    {19, {11, 17, 10, 9, 12, 14, 13, 15, 5, 4, 3, 2, 1, 0, 16, 8, 7, 6, 18}, 30},
    {19, {12, 9, 11, 17, 10, 14, 13, 15, 5, 4, 3, 2, 1, 0, 16, 8, 7, 6, 18}, 30},
    {19, {13, 15, 8, 7, 6, 12, 9, 10, 11, 5, 4, 3, 2, 1, 0, 16, 17, 14, 18}, 30},
    {19, {14, 7, 11, 10, 9, 15, 13, 17, 12, 8, 6, 5, 4, 3, 2, 1, 0, 16, 18}, 30},
    {19, {15, 13, 8, 7, 6, 12, 9, 10, 11, 5, 4, 3, 2, 1, 0, 16, 17, 14, 18}, 30},
    {7, {16, 3, 2, 1, 0, 17, 18}, 30},
    {7, {17, 3, 2, 1, 0, 16, 18}, 30},
    {7, {0, 2, 1, 3, 17, 16, 18}, 30},
    {4, {1, 2, 0, 3}, 3},
    {4, {1, 2, 0, 3}, 3},
    {4, {1, 2, 0, 3}, 3},
    {4, {1, 2, 0, 3}, 3},
    {4, {1, 2, 0, 3}, 3},
    {4, {1, 2, 0, 3}, 3},
    {4, {1, 2, 0, 3}, 3},
    {4, {17, 11, 10, 9}, 9},
    {4, {17, 11, 10, 9}, 9},
    {3, {6, 7, 8}, 8},
    {2, {5, 4}, 4},
    {4, {1, 2, 0, 3}, 3},
};

RectC ScaleRect(RectC r, float s) {
  return RectC{TargetToInt32(static_cast<float>(r.x) * s), TargetToInt32(static_cast<float>(r.y) * s),
               TargetToInt32(static_cast<float>(r.width) * s),
               TargetToInt32(static_cast<float>(r.height) * s)};
}

// Grows the region image and the column table of the tracker; a failed
// allocation leaves the buffer missing with size 0, tried again next call.
void GrowTrackBuffers(CARDETECTOR& det, RectC scaled) {
  const int32_t need = scaled.width > 0 && scaled.height > 0 ? scaled.width * scaled.height : 0;
  if (need > det.trackRoiBufSize) {
    FreeNull(det.trackRoiBuf);
    det.trackRoiBuf = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(need)));
    det.trackRoiBufSize = det.trackRoiBuf ? need : 0;
  }
  if (scaled.width > det.trackColTableSize) {
    FreeNull(det.trackColTable);
    det.trackColTable =
        static_cast<uint16_t*>(AdasMalloc(2 * static_cast<size_t>(scaled.width)));
    det.trackColTableSize = det.trackColTable ? scaled.width : 0;
  }
}

// The scan tries a window only when it is more than 10 pixels smaller than
// the image both ways; the margins around a wide box, resampled, leave
// little more than that, so the windows wider than the box would never be
// tried and the box would only ever shrink. The region grows about its
// centre, inside the frame, until the widest window (130 % of the box, at
// the aspect of the cascade's window w x h) fits with `room` resampled
// pixels to spare.
RectC RoomForWindows(RectC region, const RectC& box, int32_t w, int32_t h, float scale, int32_t room,
                     const CARDETECTOR& det) {
  if (w <= 0 || h <= 0 || !(scale > 0.0f) || region.width < 1 || region.height < 1) return region;
  const int32_t maxW = TargetToInt32(static_cast<float>(box.width * kMaxWindowPct / 100) * scale);
  const int32_t maxH = maxW * h / w;
  auto grow = [scale, room](int32_t& at, int32_t& size, int32_t window, int32_t limit) {
    const int32_t need = TargetToInt32(static_cast<float>(window + room) / scale) + 2;
    if (size >= need) return;
    at -= (need - size) / 2;
    size = need;
    if (at < 1) at = 1;
    if (at + size > limit - 2) size = limit - 2 - at;
  };
  grow(region.x, region.width, maxW, det.width);
  grow(region.y, region.height, maxH, det.height);
  return region;
}

// The window of the cascade that re-finds a car of this class: the day
// tracking cascade, or the night model; {0, 0} when there is none.
SizeC TrackWindow(uint8_t cls, const CARDETECTOR& det) {
  if (cls >= kFirstNightClass && cls <= kLastNightClass) {
    const LBPContext* ctx = det.lbpContext;
    const int32_t m = cls - kFirstNightClass;
    if (!ctx || m >= ctx->detectorCount) return SizeC{0, 0};
    return SizeC{ctx->detectors[m].width, ctx->detectors[m].height};
  }
  if (cls >= kCascadeSlots || !det.trackCascades[cls]) return SizeC{0, 0};
  const HaarClassifierCascade* c = det.trackCascades[cls];
  return SizeC{c->origWindow.width, c->origWindow.height};
}

}  // namespace

float TrackScale(int32_t boxWidth) {
  const float p0[2] = {kTargetWidth, 1.0f};
  const float p1[2] = {60.0f, 0.5f};
  const float w = static_cast<float>(boxWidth);
  float scale = PointOfLine(p0, p1, w);
  if (scale >= 1.0f) {
    scale = 1.0f;
  } else if (w > kTargetWidth && w * scale < kTargetWidth) {
    scale = kTargetWidth / w;
  }
  return scale;
}

uint8_t DetectTrack(std::vector<RectC>& hits, RectC box, RectC region, uint8_t cls,
                    CARDETECTOR& det, uint8_t laneFlag) {
  hits.clear();
  const bool night = cls >= kFirstNightClass && cls <= kLastNightClass;
  const float scale = TrackScale(box.width);
  const RectC asked = region;
  const SizeC window = TrackWindow(cls, det);
  // The night scan's feature image has no codes in its outer rows and
  // columns, up to kFeatureBorder of them at the right of every scale: a
  // car near that edge would only ever be found by the narrow windows.
  const int32_t room =
      night && window.width > 0
          ? 2 * TargetToInt32(std::ceil(static_cast<float>(kFeatureBorder * box.width * kMaxWindowPct) /
                                        100.0f * scale / static_cast<float>(window.width)))
          : kScanRoom;
  region = RoomForWindows(region, box, window.width, window.height, scale, room, det);
  const RectC scaled = ScaleRect(region, scale);
  GrowTrackBuffers(det, scaled);
  GetRoiImg(det.trackRoiBuf, det.image, det.height, det.width, scaled, scale, det.trackColTable);
  const bool ready = det.trackRoiBuf && det.trackColTable && det.image && scaled.width > 0 &&
                     scaled.height > 0;
  const SizeC frame{det.width, det.height};

  // Hits come back relative to the region asked for. The resampled image
  // starts at frame column (int)(scaled.x / scale), up to 1 / scale left of
  // the region it stands for; counting from there keeps the boxes on the car.
  auto relative = [&]() {
    const int32_t dx = TargetToInt32(static_cast<float>(scaled.x) / scale) - asked.x;
    const int32_t dy = TargetToInt32(static_cast<float>(scaled.y) / scale) - asked.y;
    for (RectC& h : hits) {
      h.x += dx;
      h.y += dy;
    }
  };
  if (night) {
    if (ready &&
        qkNightCarTrack(hits, det, cls - kFirstNightClass, frame, det.trackRoiBuf, box, scaled, scale,
                        laneFlag) > 0)
      relative();
    return cls;
  }
  if (cls >= sizeof kOrders / sizeof kOrders[0]) return cls;
  const TrialOrder& order = kOrders[cls];
  if (!ready) return order.none;
  int32_t first = 255;
  for (int k = 0; k < order.count; ++k) {
    const uint8_t c = order.classes[k];
    const int32_t n = SecondTrackDetect(hits, det, c, frame, det.trackRoiBuf, box, scaled, scale,
                                        laneFlag, first, 0, kStageLimit);
    first = 0;
    if (n > 0) {
      relative();
      return c;
    }
  }
  return order.none;
}

int32_t SecondTrackDetect(std::vector<RectC>& hits, CARDETECTOR& det, int32_t cls,
                          SizeC frameSize, uint8_t* roiImage, RectC box, RectC scaledRegion,
                          float scale, uint8_t laneFlag, int32_t firstScan, int32_t mode,
                          int32_t stageLimit) {
  if (cls < 0 || cls >= kCascadeSlots) return static_cast<int32_t>(hits.size());
  HaarClassifierCascade* cascade = det.trackCascades[cls];
  if (!cascade) return static_cast<int32_t>(hits.size());
  const int32_t W = cascade->origWindow.width, H = cascade->origWindow.height;
  const float step = laneFlag ? kTrackStepInLane : kTrackStepAside;

  int32_t minW = TargetToInt32(static_cast<float>(box.width * kMinWindowPct / 100) * scale);
  if (minW < W) minW = W;
  const int32_t maxW = TargetToInt32(static_cast<float>(box.width * kMaxWindowPct / 100) * scale);
  const SizeC minSize{minW, minW * H / W};
  const SizeC maxSize{maxW, maxW * H / W};

  // The search image's header lives on the stack: one from the heap for
  // every scan cost the fast cycle an allocation per class tried and car.
  MatC header;
  InitMatHeaderC(&header, scaledRegion.height, scaledRegion.width, kMat8U);
  header.data = roiImage;
  HaarDetectObjectsForROC(hits, &header, carHaarMemT, cascade, step, minSize, maxSize, 0, 0,
                          firstScan, mode, stageLimit);
  // Back to frame pixels; still relative to the region, clipped by the frame size.
  for (RectC& r : hits) {
    const int32_t x = std::max(0, TargetToInt32(static_cast<float>(r.x) / scale));
    const int32_t y = std::max(0, TargetToInt32(static_cast<float>(r.y) / scale));
    r.width = std::min(TargetToInt32(static_cast<float>(r.width) / scale), frameSize.width - x);
    r.height = std::min(TargetToInt32(static_cast<float>(r.height) / scale), frameSize.height - y);
    r.x = x;
    r.y = y;
  }
  return static_cast<int32_t>(hits.size());
}
