/*
 * Turns Hough candidates into one accepted left/right lane pair per frame. UnionLines merges
 * candidates that lie close to every member of a cluster into averaged lines, reusing difference
 * tables and clusters sized for kMaxCandidates. JudgeZoom then picks, on each side of the
 * reference vanishing column, the merged line whose bottom column lies nearest to it. It tests the
 * two in PairPasses and sets laneFound and laneValid. LearnRho averages the accepted rhos over
 * many frames so HoughInitial can centre its rho windows on them after the lane is lost.
 */
#include "lane_pairing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "geometry.h"
#include "lane_detect.h"
#include "lane_hough.h"
#include "target_math.h"

namespace {

constexpr uint16_t kUnionAngleLimit = 20;
constexpr double kPi = 3.141592653589793;
constexpr int32_t kLearnFrames = 300;
constexpr float kHoldFrames = 150.0f;

void FreeDiffTable(uint16_t**& rows, int32_t& count) {
  if (rows)
    for (int32_t i = 0; i < count; ++i) FreeNull(rows[i]);
  FreeNull(rows);
  count = 0;
}

// Square table of n rows of n entries; false (and nothing kept) when any
// allocation fails.
bool GrowDiffTable(uint16_t**& rows, int32_t& count, int32_t n) {
  if (count >= n && rows) return true;
  FreeDiffTable(rows, count);
  // count is set before the rows are made, so a failure midway frees the whole table; calloc
  // leaves the rows not yet made null.
  rows = static_cast<uint16_t**>(AdasCalloc(static_cast<size_t>(n), sizeof(uint16_t*)));
  if (!rows) return false;
  count = n;
  for (int32_t i = 0; i < n; ++i) {
    rows[i] = static_cast<uint16_t*>(AdasMalloc(static_cast<size_t>(n) * sizeof(uint16_t)));
    if (!rows[i]) {
      FreeDiffTable(rows, count);
      return false;
    }
  }
  return true;
}

void FreeClusters(LINEPAIR& l) {
  if (l.clusters)
    for (int32_t i = 0; i < l.clusterCount; ++i) {
      if (l.clusters[i]) FreeNull(l.clusters[i]->members);
      FreeNull(l.clusters[i]);
    }
  FreeNull(l.clusters);
  l.clusterCount = 0;
}

bool GrowClusters(LINEPAIR& l, int32_t n) {
  if (l.clusterCount >= n && l.clusters) return true;
  FreeClusters(l);
  l.clusters = static_cast<LineCluster**>(AdasCalloc(static_cast<size_t>(n), sizeof(LineCluster*)));
  if (!l.clusters) return false;
  l.clusterCount = n;
  for (int32_t i = 0; i < n; ++i) {
    l.clusters[i] = static_cast<LineCluster*>(AdasCalloc(1, sizeof(LineCluster)));
    if (l.clusters[i])
      l.clusters[i]->members = static_cast<int*>(AdasMalloc(static_cast<size_t>(n) * sizeof(int)));
    if (!l.clusters[i] || !l.clusters[i]->members) {
      FreeClusters(l);
      return false;
    }
  }
  return true;
}

uint16_t AbsDiff(uint16_t a, uint16_t b) { return a > b ? a - b : b - a; }

// Limits that depend on how high the region starts: a straight line through
// the value at roiTop = 0.72 H and the value at roiTop = 0.45 H.
float RoiRamp(const LINEPAIR& l, float atLow, float atHigh) {
  const float h = static_cast<float>(l.height);
  const float p0[2] = {0.72f * h, atLow}, p1[2] = {0.45f * h, atHigh};
  return PointOfLine(p0, p1, static_cast<float>(l.roiTop));
}

struct PairLimits {
  int32_t sideOpen;
  float maxRatio, minRatio;
  float minOpen, maxOpen;
};

// Each ramp is limited on one side only: sideOpen at most 85, maxRatio at least 0.82, minRatio at
// most 0.4, minOpen at most 90 and maxOpen at least 120. At roiTop 0.585 H, midway, the ramps give
// 77.5, 0.91, 0.35, 87.5 and 122.5.
PairLimits Limits(const LINEPAIR& l) {
  PairLimits p;
  p.sideOpen = std::min(TargetToInt32(RoiRamp(l, 70.0f, 85.0f)), 85);
  p.maxRatio = std::max(RoiRamp(l, 1.0f, 0.82f), 0.82f);
  p.minRatio = std::min(RoiRamp(l, 0.4f, 0.3f), 0.4f);
  p.minOpen = std::min(RoiRamp(l, 85.0f, 90.0f), 90.0f);
  p.maxOpen = std::max(RoiRamp(l, 125.0f, 120.0f), 120.0f);
  return p;
}

struct SidePick {
  bool found = false;
  int32_t best;
  int32_t x;
  int32_t index = 0;
  PointfC p1{}, p2{};
};

// Checks of an accepted left/right pair, in order; true when it passes.
bool PairPasses(LINEPAIR& l, const LinePara& L, const LinePara& R, const PairLimits& lim,
                PointfC& v) {
  const int32_t w = l.width, h = l.height;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float zoom = l.zoom;
  const float roiTop = static_cast<float>(l.roiTop);
  if (!PointLxL(L, R, v)) return false;
  // vRow is the crossing's frame row. The pair fails if |vRow| is under 0.3 H, if it is more than
  // 0.1 H from a learned vanishing row, or if the crossing is more than 15% of the width off
  // centre.
  const float vRow = v.y / zoom + roiTop;
  if (l.vanishLearned && std::fabs(vRow - static_cast<float>(l.vanishRow)) > 0.1f * fh)
    return false;
  if (std::fabs(vRow) < 0.3f * fh) return false;
  if (std::fabs(v.x / zoom - static_cast<float>(w / 2)) > 0.15f * fw) return false;

  // Both lines are read at the lane row 3/7 of the frame height below the crossing (308 rows times
  // zoom at H 720), and the results are brought back to frame columns.
  const int32_t rowOffset = TargetToInt32(static_cast<float>((h * 3) / 7) * zoom);
  const int32_t yy = TargetToInt32(v.y + static_cast<float>(rowOffset));
  const float fyy = static_cast<float>(yy);
  const int32_t xl = TargetToInt32(
      static_cast<float>(TargetToInt32(-(L.b * fyy + L.c) / L.a)) / zoom);
  const int32_t xr = TargetToInt32(
      static_cast<float>(TargetToInt32(-(R.b * fyy + R.c) / R.a)) / zoom);
  // Saturated columns of a steep line must not overflow the differences.
  const int32_t width = TargetToInt32(static_cast<double>(xr) - static_cast<double>(xl));
  bool refused = false;
  // Once learned, each column may move at most w·100/960 (133 at 1280 wide) and the width may
  // change only by 0.8 to 1.18 times the last one. The stored values update even when refused, so
  // the next frame compares with this one.
  if (l.vanishLearned) {
    const int64_t tol = (w * 100) / 960;
    if (std::llabs(int64_t{xl} - l.widthLeftX) > tol || std::llabs(int64_t{xr} - l.widthRightX) > tol)
      refused = true;
    const float ratio = static_cast<float>(width) / static_cast<float>(l.laneWidth);
    if (ratio > 1.18f || ratio < 0.8f) refused = true;
    l.laneWidth = width;
    l.widthLeftX = xl;
    l.widthRightX = xr;
  }
  if (refused) return false;
  if (static_cast<float>(width) < fw * lim.minRatio || static_cast<float>(width) > fw * lim.maxRatio)
    return false;

  // Lines at 55 and 125 degrees open 110. A change of more than 10 degrees from last frame refuses
  // the pair, and pairAngle is overwritten even on failure.
  const float open = 180.0f - (R.angle - L.angle);
  refused = std::fabs(l.pairAngle - open) > 10.0f;
  float minOpen = lim.minOpen, maxOpen = lim.maxOpen;
  // Once learned, the limits lean toward laneAngle by 20% up to 50%: an opening change of 4
  // degrees gives k = 80, a change of 10 gives 70, and 17 or more gives 50.
  if (l.vanishLearned) {
    const int32_t k =
        std::clamp(100 - 3 * TargetToInt32(std::fabs(open - l.pairAngle)), 50, 80);
    const float fk = static_cast<float>(k), rest = static_cast<float>(100 - k);
    minOpen = (fk * minOpen + rest * l.laneAngle) / 100.0f;
    maxOpen = (fk * maxOpen + rest * l.laneAngle) / 100.0f;
  }
  if (open < minOpen || open > maxOpen || open > 130.0f) refused = true;
  l.pairAngle = open;
  return !refused;
}

// Learning runs only on accepted pairs with a learned vanishing point, and after more than 300
// such frames the left line counts as learned. rhoLearned is the mean of the running average and
// this frame's rho: 200 and 210 give 205. A lost but learned lane sends both rhos back to
// rhoLearned for the next HoughInitial.
void LearnRho(LINEPAIR& l, const LinePara& L, const LinePara& R) {
  LANELINE& left = l.leftLine;
  LANELINE& right = l.rightLine;
  if (l.laneFound) {
    if (l.vanishLearned) {
      left.rhoSum += L.rho;
      right.rhoSum += R.rho;
      ++left.learnFrames;
      ++right.learnFrames;
      if (left.learnFrames > kLearnFrames) left.learned = 0xFF;
    }
    for (auto [side, rho] : {std::pair<LANELINE*, float>{&left, L.rho}, {&right, R.rho}}) {
      side->rho = rho;
      if (side->learnFrames != 0)
        side->rhoLearned =
            ((side->rhoSum / static_cast<float>(side->learnFrames)) * 5.0f + side->rho * 5.0f) /
            10.0f;
    }
  } else if (left.learned) {
    left.rho = left.rhoLearned;
    right.rho = right.rhoLearned;
  }
  // laneValid here is this frame's pair result. Only left.holdFrames counts: it is 150 after each
  // valid frame and one less on each other frame, so the 151st invalid frame in a row clears the
  // sums, the counts and the learned flag.
  left.holdFrames = l.laneValid ? kHoldFrames : left.holdFrames - 1.0f;
  if (left.holdFrames < 0.0f) {
    left.rhoSum = right.rhoSum = 0.0f;
    left.learnFrames = right.learnFrames = 0;
    left.learned = 0;
  }
}

}  // namespace

void UnionLines(LINEPAIR& l) {
  const int32_t n = l.candidateCount;
  if (n < 1) {
    l.unionCount = 0;
    return;
  }
  // The tables and the merged list are made once for the most candidates
  // a frame can have: grown to each frame's count, they were re-made row by
  // row whenever a frame had more lines than any before. A table that cannot
  // be had keeps last frame's merged lines.
  const int32_t room = std::max(n, kMaxCandidates);
  if (!GrowDiffTable(l.angleDiff, l.angleDiffRows, room) ||
      !GrowDiffTable(l.rhoDiff, l.rhoDiffRows, room) || !GrowClusters(l, room))
    return;

  const HoughCell* c = l.candidates;  // (angle, rho)
  for (int32_t i = 0; i < n; ++i) {
    l.angleDiff[i][i] = l.rhoDiff[i][i] = 0;
    for (int32_t j = i + 1; j < n; ++j) {
      l.angleDiff[i][j] = l.angleDiff[j][i] = AbsDiff(c[i].first, c[j].first);
      l.rhoDiff[i][j] = l.rhoDiff[j][i] = AbsDiff(c[i].second, c[j].second);
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    l.clusters[i]->members[0] = i;
    l.clusters[i]->memberCount = 1;
    l.clusters[i]->merged = 0;
  }
  // The rho limit is 10% of the rho row, 80 cells for 800. A candidate joins a cluster only if it
  // is within 20 degrees and that limit of every member, and clusters seed from the lowest
  // unmerged index. Angles 50, 60 and 68 merge, but with 50, 60 and 72 the 72 stays alone, being
  // 22 from 50.
  const uint32_t rhoLimit = static_cast<uint32_t>(TargetToInt32(0.1f * static_cast<float>(l.accRhos)));
  for (int32_t i = 0; i + 1 < n; ++i) {
    LineCluster& ci = *l.clusters[i];
    if (ci.merged) continue;
    for (int32_t j = i + 1; j < n; ++j) {
      LineCluster& cj = *l.clusters[j];
      if (cj.merged) continue;
      uint16_t maxAngle = 0, maxRho = 0;
      for (int32_t k = 0; k < ci.memberCount; ++k) {
        maxAngle = std::max(maxAngle, l.angleDiff[ci.members[k]][j]);
        maxRho = std::max(maxRho, l.rhoDiff[ci.members[k]][j]);
      }
      if (maxAngle < kUnionAngleLimit && maxRho < rhoLimit) {
        ci.members[ci.memberCount++] = j;
        cj.merged = 0xFF;
      }
    }
  }
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i)
    if (!l.clusters[i]->merged) ++count;
  if (l.unionCap < count) {
    FreeNull(l.unionLines);
    l.unionLines = static_cast<LinePara*>(AdasMalloc(static_cast<size_t>(room) * sizeof(LinePara)));
    l.unionCap = l.unionLines ? room : 0;
    if (!l.unionLines) {
      l.unionCount = 0;
      return;
    }
  }
  l.unionCount = count;
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    const LineCluster& ci = *l.clusters[i];
    if (ci.merged) continue;
    float sumAngle = 0.0f, sumRho = 0.0f;
    for (int32_t k = 0; k < ci.memberCount; ++k) {
      sumAngle += static_cast<float>(c[ci.members[k]].first);
      sumRho += static_cast<float>(c[ci.members[k]].second);
    }
    const float count_f = static_cast<float>(ci.memberCount);
    const float angle = sumAngle / count_f, rho = sumRho / count_f;
    // a = cos, b = sin and c = −(rho − rhoBias) give x·cos + y·sin = rho − rhoBias, the relation
    // Vote used, so the line lies in the voting points' coordinates.
    const float rad = static_cast<float>(static_cast<double>(angle) * kPi / 180.0);
    l.unionLines[out++] =
        LinePara{cosf(rad), sinf(rad), -(rho - static_cast<float>(l.rhoBias)), angle, rho};
  }
}

void JudgeZoom(LINEPAIR& l) {
  const int32_t lc = l.laneCols, lr = l.laneRows;
  const float flc = static_cast<float>(lc);
  const int32_t vx = TargetToInt32(l.zoomRefVanish.x);
  const int32_t margin = TargetToInt32(0.1f * flc);
  const int32_t yv = TargetToInt32(l.zoomVanish.y);
  const PairLimits lim = Limits(l);
  SidePick left, right;
  // These seeds let the first line within lc of vx win each side; later lines must be strictly
  // nearer, so ties keep the earlier line.
  left.best = right.best = lc;
  left.x = -lc;
  right.x = 2 * lc;
  uint16_t leftRef = static_cast<uint16_t>((l.leftLine.angle + 55) / 2);
  uint16_t rightRef = static_cast<uint16_t>((l.rightLine.angle + 110) / 2);
  const float refDistance = static_cast<float>((l.height * 40) / 720);

  for (int32_t i = 0; i < l.unionCount; ++i) {
    const LinePara& line = l.unionLines[i];
    if (l.vanishLearned &&
        DistPoint2Line(line.a, line.b, line.c, l.zoomRefVanish.x, l.zoomRefVanish.y) > refDistance)
      continue;
    PointfC p1{}, p2{};
    GetLinePoints(line, p1, p2, SizeC{lc, lr}, yv);
    // A nearly horizontal line (a shadow edge, a stop line) crosses the
    // bottom row far outside; neither side would take it.
    if (!std::isfinite(p2.x) || p2.x < -0.5f * flc || p2.x > 1.5f * flc) continue;
    const int32_t x = TargetToInt32(p2.x);
    const int32_t d = std::abs(x - vx);

    // Left takes lines up to a margin past vx and left of the right pick, while right needs x
    // beyond the left pick. So one line never fills both sides, and left.x < right.x holds
    // throughout.
    if (x < vx + margin && x < right.x && d < left.best) {
      bool refused = p2.x < static_cast<float>(TargetToInt32(-0.5f * flc));
      // With rightRef 125, a left line at 40 opens 180 − 85 = 95, which passes a sideOpen of 77.5.
      if (!refused && right.found)
        refused = 180.0f - (static_cast<float>(rightRef) - line.angle) <
                  static_cast<float>(lim.sideOpen);
      if (!refused) {
        left.found = true;
        left.best = d;
        left.p1 = p1;
        left.p2 = p2;
        left.index = i;
        left.x = x;
        leftRef = static_cast<uint16_t>(TargetToInt32(line.angle));
      }
    }
    if (x > vx - margin && x > left.x && d < right.best) {
      bool refused = p2.x > static_cast<float>(TargetToInt32(1.5f * flc));
      if (!refused)
        refused = 180.0f - (line.angle - static_cast<float>(leftRef)) <
                  static_cast<float>(lim.sideOpen);
      if (!refused) {
        right.found = true;
        right.best = d;
        right.p1 = p1;
        right.p2 = p2;
        right.index = i;
        right.x = x;
        rightRef = static_cast<uint16_t>(TargetToInt32(line.angle));
      }
    }
  }

  const LinePara none{};
  const LinePara& L = l.unionCount > 0 ? l.unionLines[left.index] : none;
  const LinePara& R = l.unionCount > 0 ? l.unionLines[right.index] : none;
  if (left.found) {
    l.leftLine.zoomTop = left.p1;
    l.leftLine.zoomBottom = left.p2;
    l.leftLine.angle = TargetToInt32(L.angle);
  }
  if (right.found) {
    const float shift = static_cast<float>((l.width * 5) / 1920);
    l.rightLine.zoomTop = PointfC{right.p1.x + shift, right.p1.y};
    l.rightLine.zoomBottom = PointfC{right.p2.x + shift, right.p2.y};
    l.rightLine.angle = TargetToInt32(R.angle);
  }
  bool pair = left.found && right.found;
  PointfC v{};
  if (pair) pair = PairPasses(l, L, R, lim, v);
  if (pair) {
    l.leftLine.zoomTop = v;
    l.rightLine.zoomTop = v;
    l.zoomVanish = v;
  }
  l.laneFound = l.laneValid = pair ? 0xFF : 0;
  LearnRho(l, L, R);
}
