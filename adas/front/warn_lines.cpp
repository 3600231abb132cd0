/*
 * Turns the lane pair into the two lines that the warnings measure and into a lane position for
 * each car. WarnObjects builds lines from the outer lane points, SmoothLines averages them over a
 * 30-slot ring, and UpdateGuides keeps long-run means of the vanishing point and feet as guide
 * lines, which replace the lines when the lane is not valid. The final lines classify each car box
 * by its bottom centre and flag the nearest in-lane car. WarnObjects also sets the drawn ends of
 * each side line and copies the vanishing row and lane base into WARN.
 */
#include "warn_lines.h"

#include <algorithm>
#include <cmath>

#include "geometry.h"
#include "target_math.h"

namespace {

constexpr int kRingSlots = 30;
constexpr uint32_t kGuideSeed = 50;
constexpr uint32_t kGuideMax = 299;
constexpr int32_t kGuideBoxWidth = 40;
constexpr float kNoDistance = 10000000.0f;

void CopyLine(LinePara& to, const LinePara& from) {
  to.a = from.a;
  to.b = from.b;
  to.c = from.c;
}

void SmoothLines(WARN& w, const LINEPAIR& l, LinePara& curL, LinePara& curR) {
  auto emptyRing = [&w] {
    // 0xFF makes the next uint8 increment wrap to slot 0, so the ring restarts with the next
    // sample.
    w.lineRingIdx = 0xFF;
    w.lineRingFull = 0;
  };
  // While a lane warning is on, found lines go through unsmoothed and the ring restarts; a frame
  // without a lane keeps the previous lines.
  if (w.laneWarnOn) {
    if (!l.laneFound) return;
    emptyRing();
    CopyLine(w.sideL.line, curL);
    CopyLine(w.sideR.line, curR);
    return;
  }
  // A frame without a plausible pair (a dash gap over the near road, then a
  // short far dash fitted at a wrong slope) neither moves the lines the
  // departure test measures nor empties the ring: restarted, the ring would
  // hand the next pair on unsmoothed, and one wrong pair reads as a crossing.
  if (!l.lanePlausible) return;
  w.lineRingIdx = static_cast<uint8_t>(w.lineRingIdx + 1);
  if (w.lineRingIdx > kRingSlots - 1) {
    w.lineRingIdx = 0;
    w.lineRingFull = 0xFF;
  }
  w.lineRingL[w.lineRingIdx] = curL;
  w.lineRingR[w.lineRingIdx] = curR;
  // n is the last filled slot. Before the ring is full, slot 4 averages slots 0..4 (five pairs);
  // once full, all 30 slots are averaged.
  const int n = w.lineRingFull ? kRingSlots - 1 : w.lineRingIdx;
  struct Side {
    LinePara* cur;
    const LinePara* ring;
    LinePara* out;
  };
  for (const Side& s : {Side{&curL, w.lineRingL, &w.sideL.line}, Side{&curR, w.lineRingR, &w.sideR.line}}) {
    LinePara* cur = s.cur;
    const LinePara* ring = s.ring;
    LinePara* side = s.out;
    float a = 0.0f, b = 0.0f, c = 0.0f;
    for (int i = 0; i <= n; ++i) {
      a += ring[i].a;
      b += ring[i].b;
      c += ring[i].c;
    }
    const float count = static_cast<float>(n + 1);
    cur->a = a / count;
    cur->b = b / count;
    cur->c = c / count;
    // The average replaces both the working line and the stored side line.
    CopyLine(*side, *cur);
  }
}

void AddGuideY(WARN& w, float y) {
  w.guideSumY += y;
  w.guideCountY += 1;
  // Above 299 samples, the sum and count are halved, so the mean stays and older samples weigh
  // half: 300 samples averaging 250 become 150 samples with the same mean.
  if (w.guideCountY > kGuideMax) {
    w.guideSumY /= 2.0f;
    w.guideCountY >>= 1;
  }
}

void UpdateGuides(WARN& w, const LINEPAIR& l) {
  const int32_t h = l.height, wd = l.width;
  // The first frame seeds 50 virtual samples: the vanishing point at half width and 6/10 height,
  // and the feet on the bottom row at 3/10 and 7/10 width. Early guides therefore need many real
  // samples to move.
  if (w.firstFrame) {
    w.guideCountY = w.guideCount = kGuideSeed;
    const float seed = static_cast<float>(kGuideSeed);
    w.guideSumY = static_cast<float>(h * 6 / 10) * seed;
    w.guideSumX = static_cast<float>(wd / 2) * seed;
    w.guideSumLY = static_cast<float>(h - 1) * seed;
    w.guideSumLX = static_cast<float>(wd * 3 / 10) * seed;
    w.guideSumRY = static_cast<float>(h - 1) * seed;
    w.guideSumRX = static_cast<float>(wd * 7 / 10) * seed;
  } else {
    // Small car boxes add their top row to the vanishing row only, so that row keeps its own
    // count, guideCountY.
    for (const RectC& b : w.carBoxes)
      if (b.width < kGuideBoxWidth) AddGuideY(w, static_cast<float>(b.y));
    if (l.lanePlausible) {
      AddGuideY(w, l.vanish.y);
      w.guideSumX += l.vanish.x;
      w.guideSumLY += l.leftFoot.y;
      w.guideSumLX += l.leftFoot.x;
      w.guideSumRY += l.rightFoot.y;
      w.guideSumRX += l.rightFoot.x;
      w.guideCount += 1;
      if (w.guideCount > kGuideMax) {
        for (float* s : {&w.guideSumX, &w.guideSumLY, &w.guideSumLX, &w.guideSumRY, &w.guideSumRX})
          *s /= 2.0f;
        w.guideCount >>= 1;
      }
    }
  }
  const float count = static_cast<float>(w.guideCount);
  // Both guides start at the mean vanishing point and end at the mean foot of their side, with the
  // foot columns truncated.
  const PointfC vp{w.guideSumX / count, w.guideSumY / static_cast<float>(w.guideCountY)};
  w.guideL[0] = w.guideR[0] = vp;
  w.guideL[1] = PointfC{std::trunc(w.guideSumLX / count), w.guideSumLY / count};
  w.guideR[1] = PointfC{std::trunc(w.guideSumRX / count), w.guideSumRY / count};
}

// Column of a line on a row; false for a horizontal line, which has none.
bool LineColumn(const LinePara& line, int32_t row, int32_t& x) {
  if (line.a == 0.0f) return false;
  // Solves a*x + b*row + c = 0 for x.
  x = TargetToInt32(-(line.b * static_cast<float>(row) + line.c) / line.a);
  return true;
}

}  // namespace

void WarnObjects(WARN& w, LINEPAIR& l, CARDETECTOR& t) {
  // Without a found lane, the working lines start from the last side lines.
  LinePara curL = w.sideL.line, curR = w.sideR.line;
  const int32_t yLaneTop = TargetToInt32(l.outLeftTop.y);
  if (l.laneFound) {
    LinePP(curL, l.outLeftTop, l.outLeftBottom);
    LinePP(curR, l.outRightTop, l.outRightBottom);
  }
  SmoothLines(w, l, curL, curR);
  UpdateGuides(w, l);

  LinePara finalL = curL, finalR = curR;
  // Guides replace the lines only if the lane is not valid and the guides are ordered: the
  // vanishing point lies above the left foot, and the left foot lies left of the right one.
  if (!l.laneValid && w.guideL[0].y < w.guideL[1].y && w.guideL[1].x < w.guideR[1].x) {
    LinePP(finalL, w.guideL[0], w.guideL[1]);
    LinePP(finalR, w.guideR[0], w.guideR[1]);
  }
  w.laneLineL = finalL;
  w.laneLineR = finalR;
  t.laneLineL = finalL;
  t.laneLineR = finalR;

  int32_t yTop = yLaneTop;
  float best = kNoDistance;
  bool found = false;
  uint16_t target = 0;
  for (size_t i = 0; i < w.carBoxes.size() && i < w.carIds.size(); ++i) {
    if (w.carIds[i] >= w.carRings.size()) continue;
    CARDISTTIMG& r = w.carRings[w.carIds[i]];
    r.nearest = 0;
    const RectC& b = w.carBoxes[i];
    const int32_t bottom = b.y + b.height;
    const float xc = static_cast<float>(b.x + b.width / 2), fb = static_cast<float>(bottom);
    const float dL = finalL.a * xc + finalL.b * fb + finalL.c;
    const float dR = finalR.a * xc + finalR.b * fb + finalR.c;
    // The signs of both line equations are taken at the box's bottom centre; both non-positive
    // counts as in lane, and in-lane bottoms push yTop down.
    const bool inLane = dL <= 0.0f && dR <= 0.0f;
    if (inLane) {
      r.laneSide = 0;
      yTop = std::max(yTop, bottom);
    } else {
      r.laneSide = (dL > 0.0f && dR <= 0.0f) ? -1 : 1;
    }
    // A car without a distance uses kNoDistance and can never be chosen. best keeps the truncated
    // distance, so a later car must fall below that whole number: after 5.7 (best 5), a car at 5.3
    // does not win.
    const float dist = i < w.carDists.size() ? w.carDists[i] : kNoDistance;
    if (inLane && dist < best) {
      best = std::trunc(dist);
      target = w.carIds[i];
      found = true;
    }
  }
  if (found) w.carRings[target].nearest = 0xFF;

  const int32_t yBot = l.roiBottom;
  // The drawn ends span at most the lower 70% of the lane: with ROI bottom 500 and lane top 200,
  // yTop is at least 290. An in-lane car bottom below that shortens the span.
  yTop = std::max(yTop, yBot - (yBot - yLaneTop) * 7 / 10);
  // Ends come from the smoothed side lines, not from the guide-replaced final lines.
  for (LANESIDE* side : {&w.sideL, &w.sideR}) {
    int32_t xTop = 0, xBot = 0;
    // A horizontal line has no column: the previous ends stay.
    if (!LineColumn(side->line, yTop, xTop) || !LineColumn(side->line, yBot, xBot)) continue;
    side->ends[0] = PointfC{static_cast<float>(xTop), static_cast<float>(yTop)};
    side->ends[1] = PointfC{static_cast<float>(xBot), static_cast<float>(yBot)};
  }

  w.vpValid = static_cast<uint8_t>(t.vanishLearned);
  w.vpRow = t.vanishRow;
  w.laneBottomRow = l.roiBottom;
  w.laneMidCol = TargetToInt32((l.leftFoot.x + l.rightFoot.x) / 2.0f);
}
