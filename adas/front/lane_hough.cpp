/*
 * Runs a windowed Hough transform for both lane lines in one shared accumulator, with rows indexed
 * by angle in degrees and columns by biased rho. HoughInitial sets each line's angle and rho
 * window, narrow around the tracked line or wide around fixed search angles. HoughPro lets each
 * side's points vote inside that side's window. GetBinaMap keeps cells above an adaptive threshold
 * as (rho, angle) peaks, and GetCandidatesLines swaps them into (angle, rho) candidates.
 */
#include "lane_hough.h"

#include <algorithm>
#include <cstring>

#include "lane_detect.h"
#include "target_math.h"

// Stored, not computed: a double 128 * sin gives 63 at 30 and 150 degrees.
const int16_t kHoughSin[181] = {
    0,   2,   4,   6,   8,   11,  13,  15,  17,  20,  22,  24,  26,  28,  30,  33,  35,  37,  39,
    41,  43,  45,  47,  50,  52,  54,  56,  58,  60,  62,  64,  65,  67,  69,  71,  73,  75,  77,
    78,  80,  82,  83,  85,  87,  88,  90,  92,  93,  95,  96,  98,  99,  100, 102, 103, 104, 106,
    107, 108, 109, 110, 111, 113, 114, 115, 116, 116, 117, 118, 119, 120, 121, 121, 122, 123, 123,
    124, 124, 125, 125, 126, 126, 126, 127, 127, 127, 127, 127, 127, 127, 128, 127, 127, 127, 127,
    127, 127, 127, 126, 126, 126, 125, 125, 124, 124, 123, 123, 122, 121, 121, 120, 119, 118, 117,
    116, 116, 115, 114, 113, 111, 110, 109, 108, 107, 106, 104, 103, 102, 100, 99,  98,  96,  95,
    93,  92,  90,  88,  87,  85,  83,  82,  80,  78,  77,  75,  73,  71,  69,  67,  65,  64,  62,
    60,  58,  56,  54,  52,  50,  47,  45,  43,  41,  39,  37,  35,  33,  30,  28,  26,  24,  22,
    20,  17,  15,  13,  11,  8,   6,   4,   2,   0};

// Cosine ×128 from the sine table: it reads sin(theta + 90) folded below 180, which past 90
// degrees is minus the cosine, hence the flip; 120 reads index 30, gets 64 and returns −64.
int32_t HoughCos(int32_t theta) {
  const int32_t c = kHoughSin[(theta + 90) % 180];
  return theta > 90 ? -c : c;
}

namespace {

// With the 35-degree search window these give 20..90 and 90..160, the same fallback ranges
// HoughInitial hands to SetAngleWindow.
constexpr int32_t kSearchLeftAngle = 55, kSearchRightAngle = 125;
constexpr int32_t kSearchAngleWin = 35, kTrackAngleWin = 10;
constexpr float kSearchRhoWin = 150.0f, kTrackRhoWin = 100.0f;
constexpr int32_t kMinWindow = 4;  // windows narrower than five cells fall back

// Lists the window's angles, clamped to 0..180. Fewer than five angles (a tracked angle of 200
// clamps to 180..180) switches to the fallback range and resets the angle; the widest ranges, 71
// angles, fit the uint8_t count.
void SetAngleWindow(LANELINE& line, int32_t fallbackAngle, int32_t fallbackLo, int32_t fallbackHi) {
  int32_t lo = std::clamp(line.angle - line.angleWin, 0, 180);
  int32_t hi = std::clamp(line.angle + line.angleWin, 0, 180);
  if (hi < lo + kMinWindow) {
    line.angle = fallbackAngle;
    lo = fallbackLo;
    hi = fallbackHi;
  }
  line.angleMin = lo;
  line.angleMax = hi;
  for (int32_t a = lo; a <= hi; ++a) line.angles[a - lo] = static_cast<uint8_t>(a);
  line.angleCount = static_cast<uint8_t>(hi - lo + 1);
}

// Rho 200 with window 100 gives cells 100..300, and fewer than five cells opens the whole row. The
// mask is 1 inside the range and 0 outside, and Vote adds the mask value, so votes outside the
// range count nothing.
void SetRhoWindow(LINEPAIR& l, LANELINE& line, bool masks) {
  const int32_t top = l.accRhos - 1;
  int32_t lo = std::clamp(TargetToInt32(line.rho - line.rhoWin), 0, std::max(top, 0));
  int32_t hi = std::clamp(TargetToInt32(line.rho + line.rhoWin), 0, std::max(top, 0));
  if (hi < lo + kMinWindow) {
    lo = 0;
    hi = top;
  }
  line.rhoMin = lo;
  line.rhoMax = hi;
  if (!masks) return;
  std::memset(line.rhoMask, 0, static_cast<size_t>(l.accRhos));
  std::memset(line.rhoMask + lo, 1, static_cast<size_t>(hi - lo + 1));
}

void Vote(LINEPAIR& l, const LANELINE& line, const LanePoint* pts, int32_t count) {
  if (!line.rhoMask || !l.acc || !pts) return;
  const uint32_t rhos = static_cast<uint32_t>(l.accRhos);
  for (int32_t k = 0; k < line.angleCount; ++k) {
    const int32_t theta = line.angles[k];
    const int32_t s = kHoughSin[theta], c = HoughCos(theta);
    uint16_t* row = l.acc + static_cast<size_t>(theta) * rhos;
    for (int32_t i = 0; i < count; ++i) {
      // The shift undoes the table's ×128 scale and rhoBias turns rho into an index: point (100,
      // 50) at 90 degrees lands on 50 + rhoBias. As unsigned, a negative rho fails the bound test
      // below.
      const int32_t rho = ((pts[i].x * c + pts[i].y * s) >> 7) + l.rhoBias;
      if (static_cast<uint32_t>(rho) < rhos)
        row[rho] = static_cast<uint16_t>(row[rho] + line.rhoMask[rho]);
    }
  }
}

struct WindowStats {
  int32_t cells = 0;
  int32_t threshold = 0;
};

WindowStats ScanWindow(const LINEPAIR& l, const LANELINE& line) {
  WindowStats st;
  uint32_t sum = 0, mx = 0;
  for (int32_t t = line.angleMin; t <= line.angleMax; ++t) {
    const uint16_t* row = l.acc + static_cast<size_t>(t) * l.accRhos;
    for (int32_t r = line.rhoMin; r <= line.rhoMax; ++r) {
      if (row[r] == 0) continue;
      ++st.cells;
      sum += row[r];
      mx = std::max<uint32_t>(mx, row[r]);
    }
  }
  // The epsilon keeps an empty window from dividing by zero, and its zero mean sets a threshold no
  // count reaches. Otherwise the threshold lies 60% of the way from mean to maximum: mean 10 and
  // maximum 40 give 28, which the 35·zoom² floor raises to 35 at zoom 1.
  const float mean = static_cast<float>(sum) / (static_cast<float>(st.cells) + 0.00001f);
  st.threshold = mean == 0.0f
                     ? 1000000
                     : TargetToInt32((static_cast<float>(mx) - mean) * 0.6f + mean);
  st.threshold = std::max(st.threshold, TargetToInt32(l.zoom * 35.0f * l.zoom));
  return st;
}

void AppendPeaks(LINEPAIR& l, const LANELINE& line, int32_t threshold) {
  for (int32_t t = line.angleMin; t <= line.angleMax; ++t) {
    const uint16_t* row = l.acc + static_cast<size_t>(t) * l.accRhos;
    for (int32_t r = line.rhoMin; r <= line.rhoMax; ++r)
      if (row[r] > threshold && l.peakCount < l.peakCap)
        l.peaks[l.peakCount++] = HoughCell{static_cast<uint16_t>(r), static_cast<uint16_t>(t)};
  }
}

}  // namespace

void HoughInitial(LINEPAIR& l) {
  LANELINE& left = l.leftLine;
  LANELINE& right = l.rightLine;
  if (l.laneFound) {
    left.angleWin = right.angleWin = kTrackAngleWin;
    left.rhoWin = right.rhoWin = kTrackRhoWin;
  } else {
    left.angle = kSearchLeftAngle;
    right.angle = kSearchRightAngle;
    left.angleWin = right.angleWin = kSearchAngleWin;
    left.rhoWin = right.rhoWin = kSearchRhoWin;
  }
  SetAngleWindow(left, kSearchLeftAngle, 20, 90);
  SetAngleWindow(right, kSearchRightAngle, 90, 160);

  const bool masks = left.rhoMask && right.rhoMask && left.rhoMaskCap >= l.accRhos;
  // With no lane and nothing learned, every rho cell is open. Otherwise the rho windows centre on
  // line.rho, which LearnRho resets to the learned value while the lane is lost.
  if (!l.laneFound && !left.learned) {
    if (masks) {
      std::memset(left.rhoMask, 1, static_cast<size_t>(l.accRhos));
      std::memset(right.rhoMask, 1, static_cast<size_t>(l.accRhos));
    }
    left.rhoMin = right.rhoMin = 0;
    left.rhoMax = right.rhoMax = l.accRhos - 1;
    return;
  }
  SetRhoWindow(l, left, masks);
  SetRhoWindow(l, right, masks);
}

void HoughPro(LINEPAIR& l) {
  if (l.leftLine.rhoMaskCap < l.accRhos) return;
  Vote(l, l.leftLine, l.leftPts, l.leftPtCount);
  Vote(l, l.rightLine, l.rightPts, l.rightPtCount);
}

void GetBinaMap(LINEPAIR& l) {
  l.peakCount = 0;
  if (!l.acc) return;
  const WindowStats left = ScanWindow(l, l.leftLine);
  const WindowStats right = ScanWindow(l, l.rightLine);
  // Peaks are non-zero cells that the scans already counted, so their sum is enough room; if
  // growing fails, the frame keeps no peaks.
  if (!GrowLaneList(l.peaks, l.peakCap, left.cells + right.cells)) return;
  AppendPeaks(l, l.leftLine, left.threshold);
  AppendPeaks(l, l.rightLine, right.threshold);
}

void GetCandidatesLines(LINEPAIR& l) {
  l.candidateCount = 0;
  // Too many peaks yield no candidates at all rather than a truncated list.
  if (l.peakCount == 0 || l.peakCount > kMaxCandidates) return;
  // Room for the most candidates at once: no list re-made as counts vary.
  if (!GrowLaneBuffer(l.candidates, l.candidateCap, kMaxCandidates)) return;
  for (int32_t i = 0; i < l.peakCount; ++i)
    l.candidates[i] = HoughCell{l.peaks[i].second, l.peaks[i].first};
  l.candidateCount = l.peakCount;
}
