/*
 * Runs one cycle of car detection. A hysteresis on the light level chooses between the day
 * cascades and the night detector. A probe switches to the other detector after a long run or a
 * drought of detections. The day path has two passes. FirstDetect scans two levels of the frame
 * with one class per cycle, rotating through class groups, then groups the hits and adds tracked
 * cars. SecondDetect cuts a resampled region around each candidate and tries classes in a fixed
 * order until one confirms it. Both passes use det.rawHits as scratch.
 */
#include "car_detect.h"

#include <algorithm>

#include "adas_alloc.h"
#include "car_redetect.h"
#include "car_regions.h"
#include "car_track.h"
#include "geometry.h"
#include "haar_scan.h"
#include "mat_c.h"
#include "night_car.h"
#include "rect_group.h"
#include "target_math.h"

namespace {

// Light hysteresis: bright 0, twilight -1, dark 1.
constexpr int32_t kDarkMax = 349, kTwilightFromBrightMin = 350, kTwilightFromBrightMax = 599;
constexpr int32_t kBrightMin = 701, kTwilightFromDarkMin = 551;
// Cycle counts after which a run of the day (5400) or night (18000) detector starts a probe of the
// other.
constexpr int32_t kDayRunCycles = 5400, kNightRunCycles = 18000;
// Cycles with no detection, outside a probe, that start a probe.
constexpr int32_t kDroughtCycles = 40;
// Probe length: a day probe ends after 8 cycles, a night probe after 5.
constexpr int32_t kDayTrialCycles = 8, kNightTrialCycles = 5;

constexpr int32_t kFirstStages = 10, kSecondStages = 20;
constexpr int32_t kDayGroups = 6, kProbeGroups = 2;
constexpr double kFirstEps = 0.5;
// The single-precision 0.3, widened.
constexpr double kSecondEps = static_cast<double>(0.3f);

// A point is inside the lane when it lies on the non-positive side of both lane lines.
bool InLane(const CARDETECTOR& det, int32_t x, int32_t y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const LinePara& l = det.laneLineL;
  const LinePara& r = det.laneLineR;
  return (l.a * fx + l.b * fy) + l.c <= 0.0f && (r.a * fx + r.b * fy) + r.c <= 0.0f;
}

// Tests the bottom-centre of the box, where the car meets the road.
bool BottomInLane(const CARDETECTOR& det, const RectC& b) {
  return InLane(det, b.x + b.width / 2, b.y + b.height);
}

// Flips nightMode so the other detector is tried, and restarts the probe and drought counters.
void StartProbe(CARDETECTOR& det) {
  det.noDetCycles = 0;
  det.probeCycles = 0;
  det.probe = 1;
  det.nightMode = det.nightMode ? 0 : 1;
}

// The gaps make the states sticky. From bright, L from 600 to 700 stays bright and 350 to 599
// turns twilight. From dark, L 551 is needed for twilight and 701 for bright. Any state falls to
// dark at 349 or below.
int32_t NextLightState(int32_t state, int32_t L) {
  switch (state) {
    case 0:
      if (L <= kDarkMax) return 1;
      if (L >= kTwilightFromBrightMin && L <= kTwilightFromBrightMax) return -1;
      return 0;
    case -1:
      if (L >= kBrightMin) return 0;
      if (L <= kDarkMax) return 1;
      return -1;
    default:
      if (L >= kBrightMin) return 0;
      if (L >= kTwilightFromDarkMin) return -1;
      return 1;
  }
}

// Classes tried on a candidate, in order; night labels try class 0 only.
struct TrialRow {
  uint8_t count;
  uint8_t classes[12];
};
// Rows are indexed by the candidate's class; count gives how many leading entries are used. Every
// row except the last starts with its own class.
const TrialRow kTrials[19] = {
    {10, {0, 1, 5, 6, 4, 7, 8, 2, 3, 18}},
    {10, {1, 2, 5, 6, 4, 7, 8, 0, 3, 18}},
    {10, {2, 1, 5, 6, 4, 7, 8, 3, 0, 18}},
    {10, {3, 0, 5, 6, 4, 7, 8, 1, 2, 18}},
    {10, {4, 6, 2, 1, 5, 7, 8, 3, 0, 18}},
    {10, {5, 6, 2, 1, 4, 7, 8, 3, 0, 18}},
    {10, {6, 5, 0, 3, 7, 4, 8, 2, 1, 18}},
    {11, {7, 14, 5, 3, 0, 6, 4, 8, 1, 2, 18}},
    {10, {8, 5, 3, 0, 6, 4, 7, 1, 2, 18}},
    {11, {9, 12, 0, 3, 10, 6, 5, 7, 4, 8, 18}},
    {11, {10, 9, 11, 1, 2, 5, 6, 4, 7, 8, 12}},
    {12, {11, 17, 0, 3, 5, 6, 4, 7, 10, 8, 9, 18}},
    {12, {12, 9, 1, 2, 5, 6, 4, 7, 10, 8, 11, 18}},
    {10, {13, 0, 3, 6, 5, 15, 7, 4, 8, 18}},
    {10, {14, 7, 0, 3, 6, 5, 11, 8, 4, 18}},
    {10, {15, 1, 2, 6, 5, 13, 7, 4, 8, 18}},
    {11, {16, 3, 0, 5, 6, 4, 7, 8, 2, 1, 18}},
    {11, {17, 0, 1, 5, 6, 4, 7, 8, 3, 2, 18}},
    {10, {1, 3, 0, 2, 18, 5, 6, 4, 8, 7}},
};
const TrialRow kNightTrial{1, {0}};

// Neighbours a class needs inside and outside the own lane.
int32_t Neighbours(int32_t cls, bool inLane) {
  // Classes 0, 1, 3 and 18 need one more neighbour inside the lane than outside; classes 6, 10 and
  // 14 need 3 either way.
  if (cls == 0 || cls == 1 || cls == 3 || cls == 18) return inLane ? 4 : 3;
  if (cls == 6 || cls == 10 || cls == 14) return 3;
  return inLane ? 3 : 2;
}

// Returns nullptr for levels other than 0 to 2 and then leaves region unset; callers check the
// level before using region.
CARLEVEL* LevelOf(CARDETECTOR& det, int32_t level, const CARREGION** region) {
  switch (level) {
    case 0: *region = &det.region0; return &det.level0;
    case 1: *region = &det.region1; return &det.level1;
    case 2: *region = &det.region2; return &det.level2;
    default: return nullptr;
  }
}

}  // namespace

// Does nothing but create the detector memory until firstFrame is cleared. Twilight (-1) keeps the
// current nightMode, so the detector changes only on a clear bright or dark reading.
void CarDetectImport(CARDETECTOR& det) {
  CreatCarDetectMem(det);
  if (det.firstFrame) return;

  det.lightState = NextLightState(det.lightState, det.lightLevel);
  if (det.lightState == 0) det.nightMode = 0;
  if (det.lightState == 1) det.nightMode = 1;

  if (det.nightMode == 0) {
    FirstDetect(det);
    SecondDetect(det);
  } else {
    qkNightCarDetect(det);
  }

  // Long runs of one detector end in a probe of the other.
  if (det.probe == 0 && det.nightMode == 0) {
    det.nightCycles = 0;
    if (++det.dayCycles > kDayRunCycles) StartProbe(det);
  }
  if (det.probe == 0 && det.nightMode == 1) {
    det.dayCycles = 0;
    if (++det.nightCycles > kNightRunCycles) StartProbe(det);
  }

  // During a probe, the timeout is checked before the hit test. A detection on the timing-out
  // cycle therefore still keeps the probed mode: a day probe that finds a car stays in day mode.
  const bool found = !det.detBoxes.empty();
  if (det.probe == 0) {
    det.noDetCycles += 1;
    if (found) det.noDetCycles = 0;
    if (det.noDetCycles >= kDroughtCycles) StartProbe(det);
  } else if (det.nightMode == 0) {
    if (++det.probeCycles > kDayTrialCycles) {
      det.probe = 0;
      det.nightMode = 1;
    }
    if (found) {
      det.probe = 0;
      det.nightMode = 0;
    }
  } else {
    if (++det.probeCycles > kNightTrialCycles) {
      det.probe = 0;
      det.nightMode = 0;
    }
    if (found) {
      det.probe = 0;
      det.nightMode = 1;
    }
  }
}

void FirstDetect(CARDETECTOR& det) {
  det.candBoxes.clear();
  det.candClasses.clear();
  int32_t cls = 0;
  const size_t tracked = det.carBoxes.size();
  // The cascade scan is skipped when a near car is found and more than one car is tracked, or when
  // a near car is close.
  if ((det.nearFound == 0 || tracked <= 1) && det.nearClose == 0) {
    const int32_t g = det.groupIndex;
    cls = det.classGroups[g][det.groupPos[g]];
    // recheckPhase cycles 0, 1, 2. Each group's position advances after use, so each group rotates
    // through its classes independently.
    if (++det.recheckPhase > 2) det.recheckPhase = 0;
    if (++det.groupPos[g] >= det.groupSize[g]) det.groupPos[g] = 0;
    ++det.groupIndex;
    // A probe rotates over only the first 2 groups; normal day running uses 6.
    if (det.groupIndex >= (det.probe == 1 ? kProbeGroups : kDayGroups)) det.groupIndex = 0;
    det.nextClass = det.classGroups[det.groupIndex][det.groupPos[det.groupIndex]];
    FirstCarDetectRun(cls, det, 0, 1);
    FirstCarDetectRun(cls, det, 1, 1);
  }

  // Fewer tracked cars lower the grouping threshold. With no near car, 0 or 1 tracked needs 6
  // neighbours, 2 tracked needs 7, and more need 8; a near car always needs 8.
  const int32_t minNeighbours = det.nearFound ? 8 : tracked <= 1 ? 6 : tracked == 2 ? 7 : 8;
  if (!det.candBoxes.empty())
    groupRectangles(det.candBoxes, minNeighbours, kFirstEps, nullptr, nullptr);
  // Every grouped candidate of this cycle gets the scanned class; when the scan was skipped, the
  // class is 0.
  det.candClasses.assign(det.candBoxes.size(), static_cast<uint8_t>(cls));

  if (tracked == 0) return;
  if (det.nearFound) {
    det.candBoxes.push_back(det.nearBox);
    det.candClasses.push_back(det.nearType);
  } else if (det.recheckPhase == 0 && det.candBoxes.size() <= 2) {
    for (size_t k = 0; k < tracked; ++k) {
      if (!BottomInLane(det, det.carBoxes[k])) continue;
      det.candBoxes.push_back(det.carBoxes[k]);
      det.candClasses.push_back(k < det.carTypes.size() ? det.carTypes[k] : 0);
    }
  }
}

void FirstCarDetectRun(int32_t cls, CARDETECTOR& det, int32_t level, int32_t compute) {
  const CARREGION* region = nullptr;
  CARLEVEL* lv = LevelOf(det, level, &region);
  if (!lv || cls < 0 || cls >= kCascadeSlots) return;
  // The product is taken in 64 bits. The buffer only grows; a failed allocation leaves capacity 0
  // so the next call tries again.
  const int64_t need = int64_t{lv->rows} * lv->cols;
  if (need > lv->capacity) {
    FreeNull(lv->buffer);
    lv->buffer = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(need)));
    lv->capacity = lv->buffer ? static_cast<int32_t>(need) : 0;
  }
  if (!lv->buffer || need <= 0) return;
  GetCarDetectFrame(det, level);
  HaarClassifierCascade* cascade = det.cascades[cls];
  det.rawHits.clear();
  MatC* header = CreateMatHeaderC(lv->rows, lv->cols, kMat8U);
  if (!header) return;
  header->data = lv->buffer;
  if (cascade)
    HaarDetectObjectsForROC(det.rawHits, header, carHaarMemD, cascade, 1.2f, cascade->origWindow,
                            SizeC{0, 0}, 0, level, compute, 0, kFirstStages);
  // Hits are mapped back by dividing by the level scale and adding the region offset, then clipped
  // to the frame. For example, with scale 0.5, region left 100 and a hit at x 10 of width 24, the
  // result is X 120 with width 48, or less near the right edge.
  const float s = lv->scale;
  for (const RectC& r : det.rawHits) {
    const int32_t X = std::max(0, TargetToInt32(static_cast<float>(r.x) / s) + region->left);
    const int32_t Y = std::max(0, TargetToInt32(static_cast<float>(r.y) / s) + region->top);
    det.candBoxes.push_back(
        RectC{X, Y, std::min(TargetToInt32(static_cast<float>(r.width) / s), det.width - X),
              std::min(TargetToInt32(static_cast<float>(r.height) / s), det.height - Y)});
  }
  ReleaseMatC(&header);
}

void SecondDetect(CARDETECTOR& det) {
  det.detBoxes.clear();
  det.detClasses.clear();
  const size_t n = det.candBoxes.size();
  for (size_t i = 0; i < n; ++i) {
    const RectC c = det.candBoxes[i];
    const uint8_t cls = i < det.candClasses.size() ? det.candClasses[i] : 0;
    const float s = TrackScale(c.width);
    const int32_t w = c.width;
    // The region reaches w/3 beyond each side and below the bottom, and 42w/24 + w/5 above it. For
    // w 48: a 16, b 9, e 84, so x0 is c.x - 16, rw is 80 and rh is 109, then clipped 3 pixels
    // inside the frame.
    const int32_t a = w / 3, b = w / 5, e = 42 * w / 24;
    const int32_t x0 = std::max(0, c.x - a);
    const int32_t y0 = std::max(0, c.y + c.height - e - b);
    const int32_t rw = std::min(w + 2 * a, det.width - x0 - 3);
    const int32_t rh = std::min(e + b + a, det.height - y0 - 3);
    RectC sr;
    sr.x = std::max(0, TargetToInt32(static_cast<float>(x0) * s));
    sr.y = std::max(0, TargetToInt32(static_cast<float>(y0) * s));
    sr.width = std::min(TargetToInt32(static_cast<float>(rw) * s), det.width - sr.x - 3);
    sr.height = std::min(TargetToInt32(static_cast<float>(rh) * s), det.height - sr.y - 3);
    // A region that comes out empty or is not cut this cycle is not scanned.
    if (sr.width < 1 || sr.height < 1) continue;
    const int64_t need = int64_t{sr.width} * sr.height;
    // Like the level buffers, the region buffer and the column table only grow, and fall to size 0
    // when allocation fails.
    if (need > det.roiBufSize) {
      FreeNull(det.roiBuf);
      det.roiBuf = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(need)));
      det.roiBufSize = det.roiBuf ? static_cast<int32_t>(need) : 0;
    }
    if (sr.width > det.colTableSize) {
      FreeNull(det.colTable);
      det.colTable = static_cast<uint16_t*>(AdasMalloc(2 * static_cast<size_t>(sr.width)));
      det.colTableSize = det.colTable ? sr.width : 0;
    }
    if (!det.roiBuf || !det.image || !det.colTable) continue;
    GetRoiImg(det.roiBuf, det.image, det.height, det.width, sr, s, det.colTable);

    // Labels 19 and above try class 0 only. compute is 1 just for the first class tried on a
    // region.
    const TrialRow& row = cls < 19 ? kTrials[cls] : kNightTrial;
    int32_t compute = 1;
    for (int k = 0; k < row.count; ++k) {
      const int32_t t = row.classes[k];
      // Trials stop at the first class whose grouped hits are non-empty, so a candidate yields
      // detections from one class at most.
      if (SecondCarDetectRun(det.roiBuf, s, sr, RectC{x0, y0, rw, rh}, c, det, t, det.cascades[t],
                             compute, 0) > 0)
        break;
      compute = 0;
    }
  }
}

// Scans one resampled region with windows from 80 % to 120 % of the candidate width, never smaller
// than the cascade window, with heights at the cascade's aspect. For width 100, a 24-pixel window
// and s 0.5, widths run from 40 to 60.
int32_t SecondCarDetectRun(uint8_t* roiImage, float s, RectC sr, RectC fr, RectC c,
                           CARDETECTOR& det, int32_t cls, HaarClassifierCascade* cascade,
                           int32_t compute, int32_t mode) {
  if (!cascade) return 0;
  const int32_t Ww = cascade->origWindow.width, Wh = cascade->origWindow.height;
  const int32_t minW = std::max(80 * c.width / 100, Ww), maxW = 120 * c.width / 100;
  const int32_t minH = Wh * minW / Ww, maxH = Wh * maxW / Ww;
  const SizeC minSize{std::max(TargetToInt32(static_cast<float>(minW) * s), Ww),
                      std::max(TargetToInt32(static_cast<float>(minH) * s), Wh)};
  const SizeC maxSize{TargetToInt32(static_cast<float>(maxW) * s),
                      TargetToInt32(static_cast<float>(maxH) * s)};
  MatC* header = CreateMatHeaderC(sr.height, sr.width, kMat8U);
  det.rawHits.clear();
  if (!header) return 0;
  header->data = roiImage;
  if (roiImage)
    HaarDetectObjectsForROC(det.rawHits, header, carHaarMemD, cascade, 1.2f, minSize, maxSize, 0,
                            0, compute, mode, kSecondStages);
  // Each hit is turned back into frame pixels: divided by s, offset by the unscaled region origin
  // fr, and clipped to the frame.
  for (RectC& r : det.rawHits) {
    const int32_t X = std::max(0, TargetToInt32(static_cast<float>(r.x) / s) + fr.x);
    const int32_t Y = std::max(0, TargetToInt32(static_cast<float>(r.y) / s) + fr.y);
    r.width = std::min(TargetToInt32(static_cast<float>(r.width) / s), det.width - X);
    r.height = std::min(TargetToInt32(static_cast<float>(r.height) / s), det.height - Y);
    r.x = X;
    r.y = Y;
  }
  ReleaseMatC(&header);
  if (det.rawHits.empty()) return 0;
  // Grouping uses a neighbour count by class and lane. The grouped boxes are appended to detBoxes,
  // and their number is returned.
  groupRectangles(det.rawHits, Neighbours(cls, BottomInLane(det, c)), kSecondEps, nullptr,
                  nullptr);
  for (const RectC& r : det.rawHits) {
    det.detBoxes.push_back(r);
    det.detClasses.push_back(static_cast<uint8_t>(cls));
  }
  return static_cast<int32_t>(det.rawHits.size());
}
