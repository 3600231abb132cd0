/*
 * Places the band of the camera frame that is searched for lane lines on each frame, and runs the
 * detection stages over it. DetectLineRoiRows sets the band's bottom from an edge search near the
 * frame bottom or from the nearest car, then sets its top from the vanishing row, and restores
 * both when the result is implausible. CreatLineDetectMem then derives the lane image size, the
 * zoom and the accumulator size and grows the buffers, and LaneDetectImport calls the stages in a
 * fixed order over the shared LINEPAIR.
 */
#include "lane_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry.h"
#include "lane_frame.h"
#include "lane_hough.h"
#include "lane_pairing.h"
#include "lane_region.h"
#include "target_math.h"

namespace {

constexpr int32_t kLaneImageRows = 70;
constexpr int32_t kAccAngles = 181;
constexpr uint32_t kFirstLostFrames = 3600;
constexpr int32_t kFirstRefWeight = 10;
constexpr int32_t kRefWeightMax = 55;
constexpr int32_t kLostFramesForSweep = 299;

// Top row sweeps between lo and hi, turning at either end.
void SweepTop(LINEPAIR& l, int32_t lo, int32_t hi) {
  const int32_t h = l.height;
  // The step is applied before the check, so the top can pass lo or hi by one step before it
  // turns; at 540 rows the turned step is 2 rows.
  l.roiTop += l.roiTopStep;
  if (l.roiTop > hi)
    l.roiTopStep = (-2 * h) / 540;
  else if (l.roiTop < lo)
    l.roiTopStep = (2 * h) / 540;
}

void GrowRowArrays(LINEPAIR& l) {
  // Only a grown row count or a missing rowStart triggers reallocation; all six arrays are
  // replaced together, and rowCap stays 0 if any allocation fails.
  if (l.laneRows <= l.rowCap && l.rowStart) return;
  const int32_t n = l.laneRows;
  FreeNull(l.rowStart);
  FreeNull(l.leftRowMean);
  FreeNull(l.leftRowMax);
  FreeNull(l.rightRowMean);
  FreeNull(l.rightRowMax);
  FreeNull(l.rowBands);
  l.rowCap = 0;
  if (n <= 0) return;
  const size_t rows = static_cast<size_t>(n);
  l.rowStart = static_cast<int32_t*>(AdasMalloc(rows * sizeof(int32_t)));
  l.leftRowMean = static_cast<int32_t*>(AdasMalloc(rows * sizeof(int32_t)));
  l.leftRowMax = static_cast<int32_t*>(AdasMalloc(rows * sizeof(int32_t)));
  l.rightRowMean = static_cast<int32_t*>(AdasMalloc(rows * sizeof(int32_t)));
  l.rightRowMax = static_cast<int32_t*>(AdasMalloc(rows * sizeof(int32_t)));
  l.rowBands = static_cast<uint16_t*>(AdasMalloc(rows * 4 * sizeof(uint16_t)));
  if (l.rowStart && l.leftRowMean && l.leftRowMax && l.rightRowMean && l.rightRowMax &&
      l.rowBands) {
    l.rowCap = n;
    return;
  }
  FreeNull(l.rowStart);
  FreeNull(l.leftRowMean);
  FreeNull(l.leftRowMax);
  FreeNull(l.rightRowMean);
  FreeNull(l.rightRowMax);
  FreeNull(l.rowBands);
}

// The left record's capacity stands for both masks.
void GrowRhoMasks(LINEPAIR& l) {
  int32_t& cap = l.leftLine.rhoMaskCap;
  if (l.accRhos <= cap && l.leftLine.rhoMask && l.rightLine.rhoMask) return;
  FreeNull(l.leftLine.rhoMask);
  FreeNull(l.rightLine.rhoMask);
  cap = 0;
  l.rightLine.rhoMaskCap = 0;
  if (l.accRhos <= 0) return;
  l.leftLine.rhoMask = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(l.accRhos)));
  l.rightLine.rhoMask = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(l.accRhos)));
  if (l.leftLine.rhoMask && l.rightLine.rhoMask) {
    cap = l.accRhos;
    return;
  }
  FreeNull(l.leftLine.rhoMask);
  FreeNull(l.rightLine.rhoMask);
}

void SetFirstCycleModel(LINEPAIR& l) {
  const int32_t w = l.width, h = l.height;
  l.roiLeftInner[1].x = static_cast<float>(w * 4 / 10);
  l.roiRightOuter[1].x = static_cast<float>(w);
  l.lostFrames = kFirstLostFrames;
  l.refWeight = kFirstRefWeight;
  l.refWeightMax = kRefWeightMax;
  // A vanishing row restored from the saved calibration stays: the default
  // row would keep every line of a learnt vanishing row out of the pairing.
  const float restoredRow = l.refVanish.y;
  // The defaults put the vanishing point at mid-width and 70% of the height, and the feet a fifth
  // of the height lower at a quarter and three quarters of the width.
  l.refVanish = PointfC{static_cast<float>(w / 2),
                        restoredRow > 0.0f ? restoredRow : static_cast<float>(h * 70 / 100)};
  const float footY = l.refVanish.y + static_cast<float>(h / 5);
  l.refLeftFoot = PointfC{static_cast<float>(w * 25 / 100), footY};
  l.refRightFoot = PointfC{static_cast<float>(w * 75 / 100), footY};
  l.refAngle = 110.0f;
  l.refWidth = w * 75 / 100;
  l.laneAngle = 115.0f;
}

}  // namespace

float LaneZoomForRows(int32_t rows0) {
  float zoom = 1.0f;
  // Bands taller than 70 rows shrink to 70 rows; beyond threefold shrinking the zoom snaps to a
  // whole reciprocal when close to one, e.g. 350 rows give exactly 1/5, while 300 rows keep
  // 70/300.
  if (rows0 > kLaneImageRows) zoom = static_cast<float>(kLaneImageRows) / static_cast<float>(rows0);
  const float inv = 1.0f / zoom;
  if (inv > 3.0f) {
    const int32_t n = TargetToInt32(inv);
    const float fn = static_cast<float>(n);
    if (inv - fn > 0.5f && static_cast<float>(n + 1) - inv < 0.2f)
      zoom = 1.0f / static_cast<float>(n + 1);
    else if (inv - fn < 0.2f)
      zoom = 1.0f / fn;
  }
  return zoom;
}

void InitialLineRoiRows(LINEPAIR& l) {
  if (!l.firstFrame) return;
  const int32_t h = l.height;
  l.hoodBandBottom = h - 1;
  l.hoodBandTop = TargetToInt32(static_cast<float>(h - 1) - static_cast<float>(h) * 0.1f);
  // The band is made to span an even number of rows so that it splits into whole row pairs; e.g.
  // 720 rows give a top of 648 and a bottom of 719.
  if ((l.hoodBandBottom - l.hoodBandTop) % 2 == 0) l.hoodBandTop += 1;
  l.roiTop = h * 7 / 10;
  l.roiBottom = h - 1;
  l.hoodRowPrev = l.hoodRowPrev2 = h - 1;
  l.roiTopStep = h * 10 / 720;
}

void DetectLineRoiDnRow(LINEPAIR& l) {
  const int32_t h = l.height, w = l.width;
  // n counts the row pairs of the hood band, and m counts every fourth column.
  const int32_t n = (l.hoodBandBottom - l.hoodBandTop + 1) / 2;
  const int32_t m = w / 4;
  // Fewer than three sampled rows leave no inner row to respond.
  if (n < 3 || m < 1) return;
  const bool haveA = GrowLaneBuffer(l.scratchA, l.scratchACap, n);
  const bool haveB = GrowLaneBuffer(l.scratchB, l.scratchBCap, n);
  const bool haveE = GrowLaneBuffer(l.hoodEdges, l.hoodEdgesCap, n * m);
  if (!l.frame || !haveA || !haveB || !haveE) return;

  const uint8_t* p = l.frame;
  uint32_t sum = 0;
  for (int32_t r = 1; r <= n - 2; ++r) {
    // Sample row r reads image row hoodBandTop + 2r - 1 and its neighbours above and below, all of
    // which stay inside the band.
    const int32_t c = l.hoodBandTop + 2 * r - 1;
    const uint8_t* up = p + static_cast<size_t>(c - 1) * w;
    const uint8_t* mid = p + static_cast<size_t>(c) * w;
    const uint8_t* down = p + static_cast<size_t>(c + 1) * w;
    uint16_t* e = l.hoodEdges + static_cast<size_t>(r) * m;
    for (int32_t j = 0; j < m; ++j) {
      const int32_t x = 4 * j;
      // The response grows with the vertical contrast across the row and with the darkness of the
      // row itself; t is 1.2 times the mean response.
      const int32_t v = 9 * std::abs(up[x] - down[x]) + 255 - mid[x];
      e[j] = static_cast<uint16_t>(v);
      sum += static_cast<uint32_t>(v);
    }
  }
  const int32_t t =
      static_cast<int32_t>(sum / static_cast<uint32_t>(m * (n - 2))) * 6 / 5;

  uint16_t* a = l.scratchA;
  uint16_t* b = l.scratchB;
  a[0] = b[0] = a[n - 1] = b[n - 1] = 0;
  for (int32_t r = 1; r <= n - 2; ++r) {
    const uint16_t* e = l.hoodEdges + static_cast<size_t>(r) * m;
    uint16_t count = 0;
    for (int32_t j = 0; j < m; ++j)
      if (e[j] > t) ++count;
    a[r] = b[r] = count;
  }
  // Five passes alternating B->A, A->B, ...: the fifth lands in A.
  for (int32_t pass = 0; pass < 5; ++pass) {
    const uint16_t* src = (pass % 2 == 0) ? b : a;
    uint16_t* dst = (pass % 2 == 0) ? a : b;
    for (int32_t r = 1; r <= n - 2; ++r)
      dst[r] = static_cast<uint16_t>((src[r - 1] + src[r] + src[r + 1]) / 3);
  }

  int32_t peak = n - 2;
  uint32_t maxV = 0;
  for (int32_t r = 1; r <= n - 2; ++r)
    if (a[r] > maxV) {
      maxV = a[r];
      peak = r;
    }
  int32_t u = peak;
  const uint32_t edgeLevel = (maxV * 7) / 10;
  // The edge is the first row from 2 whose smoothed count passes 70% of the peak, which picks the
  // upper flank of the peak.
  for (int32_t r = 2; r <= peak; ++r)
    if (a[r] > edgeLevel) {
      u = r;
      break;
    }
  // Row u maps back to image row 2u + hoodBandTop, lifted by 1% of the height.
  const int32_t cand = 2 * u + l.hoodBandTop - TargetToInt32(static_cast<float>(h) * 0.01f);

  // A candidate less than 8% of the height below the previous row is averaged with the last two
  // rows; otherwise roiBottom keeps 60% of itself and takes 20% from each history row.
  if ((cand - l.hoodRowPrev) * 100 < 8 * h)
    l.roiBottom = (l.hoodRowPrev2 + cand + l.hoodRowPrev) / 3;
  else
    l.roiBottom = ((3 * l.roiBottom + l.hoodRowPrev2 + l.hoodRowPrev) * 2) / 10;

  // When fewer than a fifth of the sampled columns respond at the peak, the history drifts halfway
  // to the frame bottom; otherwise it moves 8% toward the candidate if it lies within 10% of the
  // height, and 4% if not.
  if (static_cast<float>(maxV) <= static_cast<float>(m) * 0.2f) {
    l.hoodRowPrev2 = l.hoodRowPrev;
    l.hoodRowPrev = ((l.hoodRowPrev + h) * 5) / 10;
  } else {
    const float k =
        static_cast<float>(std::abs(cand - l.hoodRowPrev)) < static_cast<float>(h) * 0.1f ? 0.08f
                                                                                          : 0.04f;
    l.hoodRowPrev2 = l.hoodRowPrev;
    l.hoodRowPrev = TargetToInt32(static_cast<float>(l.hoodRowPrev) +
                                  static_cast<float>(cand - l.hoodRowPrev) * k);
  }
}

void DetectLineRoiUpRow(LINEPAIR& l) {
  const int32_t h = l.height;
  const float fh = static_cast<float>(h);
  // Without a learnt vanishing row, the top sits a twentieth of the way from a found vanishing
  // point to the bottom; with no vanishing point found, the top sweeps.
  if (!l.vanishLearned) {
    if (l.laneFound && l.vanish.y > 0.0f) {
      l.roiTop = TargetToInt32(l.vanish.y +
                               (static_cast<float>(l.roiBottom) - l.vanish.y) / 20.0f);
    } else {
      const int32_t lo = TargetToInt32((static_cast<float>(l.roiBottom) + fh * 0.2f) / 2.0f);
      const int32_t hi = std::max(lo, l.roiBottom - h * 20 / 100);
      SweepTop(l, lo, hi);
    }
  } else if (!l.laneFound) {
    if (l.roiBottom > 0 && l.roiBottom < h - 1 && l.vanishRow > 0 && l.vanishRow < h - 1 &&
        l.roiBottom - l.vanishRow > h * 20 / 540) {
      // With a learnt row, no lane and plausible rows, up to 299 lost frames keep the top near the
      // learnt row; after that the top sweeps within h/15 of it.
      if (l.lostFrames <= kLostFramesForSweep) {
        l.roiTop = l.vanishRow + (l.roiBottom - l.vanishRow) / 20;
      } else {
        const int32_t lo = std::max(0, l.vanishRow - h / 15);
        const int32_t hi = std::max(lo, std::min(h - 1, l.vanishRow + h / 15));
        SweepTop(l, lo, hi);
      }
    }
  } else if (l.roiBottom > 0 && l.roiBottom < h - 1 && l.vanish.y > 0.0f &&
             l.vanish.y < static_cast<float>(h - 1) &&
             static_cast<float>(l.roiBottom) - l.vanish.y > static_cast<float>(h * 20 / 540)) {
    l.roiTop =
        TargetToInt32(l.vanish.y + (static_cast<float>(l.roiBottom) - l.vanish.y) / 10.0f);
  }
  // The bottom-relative limit is applied last, so it wins over the 30% floor when the bottom is
  // high.
  if (l.roiTop < h * 3 / 10) l.roiTop = h * 3 / 10;
  if (l.roiTop > l.roiBottom - h * 25 / 540) l.roiTop = l.roiBottom - h * 25 / 540;
}

void DetectLineRoiRows(LINEPAIR& l) {
  InitialLineRoiRows(l);
  const int32_t h = l.height;
  const float fh = static_cast<float>(h);
  const int32_t top0 = l.roiTop, bottom0 = l.roiBottom;

  if (!l.nearCarSeen) {
    // lo and hi are read at x = roiTop from the two point pairs; both are scaled up when lo is
    // under 75% of the height, then scaled down when hi is over 99%, each time keeping their
    // ratio.
    const float loA[2] = {0.5f * fh, 0.8f * fh}, loB[2] = {0.7f * fh, 0.9f * fh};
    const float hiA[2] = {0.5f * fh, 0.9f * fh}, hiB[2] = {0.7f * fh, 0.99f * fh};
    const float x = static_cast<float>(l.roiTop);
    int32_t lo = TargetToInt32(PointOfLine(loA, loB, x));
    int32_t hi = TargetToInt32(PointOfLine(hiA, hiB, x));
    if (static_cast<float>(lo) < 0.75f * fh) {
      hi = TargetToInt32(0.75f * fh * static_cast<float>(hi) / static_cast<float>(lo));
      lo = TargetToInt32(0.75f * fh);
    }
    if (static_cast<float>(hi) > 0.99f * fh) {
      lo = TargetToInt32(0.99f * fh * static_cast<float>(lo) / static_cast<float>(hi));
      hi = TargetToInt32(0.99f * fh);
    }
    l.hoodBandTop = lo;
    l.hoodBandBottom = hi;
    if (static_cast<float>(l.roiTop) <= 0.6f * fh &&
        static_cast<float>(l.roiBottom - l.roiTop) < 0.4f * fh) {
      l.hoodBandBottom = std::min(l.roiTop + h / 10, h - 1);
      l.hoodBandTop = l.hoodBandBottom - (l.hoodBandBottom - l.roiTop) / 10;
    }
    if (l.hoodBandTop > 1 && l.hoodBandTop < h - 2 && l.hoodBandBottom > 1 &&
        l.hoodBandBottom < h - 2 && l.hoodBandBottom - l.hoodBandTop > h * 25 / 540)
      DetectLineRoiDnRow(l);
    // roiBottom is pushed into the range [lo, hi] when those limits are valid.
    if (lo > 0 && lo < h - 1 && lo < hi && l.roiBottom < lo) l.roiBottom = lo;
    if (hi > 0 && hi < h - 1 && lo < hi && hi < l.roiBottom) l.roiBottom = hi;
  } else {
    const int32_t r = l.nearCarRow + h / 30;
    if (static_cast<float>(r) > 0.7f * fh && r < h - 5) l.roiBottom = r;
  }

  DetectLineRoiUpRow(l);

  // A top outside 10..90% of the height, a bottom outside 70% to h-1, or a gap smaller than 50/540
  // of the height restores the values the band had on entry.
  if (l.roiTop <= h * 10 / 100 || l.roiTop >= h * 90 / 100 || l.roiBottom <= h * 70 / 100 ||
      l.roiBottom >= h - 1 || l.roiBottom - l.roiTop <= h * 50 / 540) {
    l.roiTop = top0;
    l.roiBottom = bottom0;
  }
}

void CreatLineDetectMem(LINEPAIR& l) {
  DetectLineRoiRows(l);

  const int32_t rows0 = l.roiBottom - l.roiTop + 1, cols0 = l.width;
  const float zoom = LaneZoomForRows(rows0);
  if (TargetToInt32(zoom) != 1) {
    l.laneRows = TargetToInt32(static_cast<float>(rows0) * zoom);
    l.laneCols = TargetToInt32(static_cast<float>(cols0) * zoom);
  } else {
    l.laneRows = rows0;
    l.laneCols = cols0;
  }
  l.zoom = zoom;

  l.accAngles = kAccAngles;
  // accRhos covers the diagonal plus rhoBias; e.g. a 60x80 lane image gives 100 + 80 = 180 rho
  // bins.
  l.rhoBias = std::max(l.laneRows, l.laneCols);
  l.accRhos = TargetToInt32(sqrtf(static_cast<float>(l.laneRows * l.laneRows +
                                                     l.laneCols * l.laneCols))) +
              l.rhoBias;

  // The first-frame defaults are set after the sizes and before the buffers grow; firstFrame is
  // cleared only at the end, so InitialLineRoiRows has already run.
  if (l.firstFrame) SetFirstCycleModel(l);

  GrowLaneBuffer(l.laneImg, l.laneImgCap, l.laneRows * l.laneCols);
  GrowLaneBuffer(l.acc, l.accCap, l.accAngles * l.accRhos);
  GrowRowArrays(l);
  GrowRhoMasks(l);

  l.firstFrame = 0;
}

void LaneDetectImport(LINEPAIR& l) {
  // Each stage reads what the earlier stages left in l, so this order must stay.
  CreatLineDetectMem(l);
  GetLineDetectFrame(l);
  UpdateZoom(l);
  GetBinaImg(l);
  HoughInitial(l);
  HoughPro(l);
  GetBinaMap(l);
  GetCandidatesLines(l);
  UnionLines(l);
  JudgeZoom(l);
  UpdateRoi(l);
  JudgeRoi(l);
}
