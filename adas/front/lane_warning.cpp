/*
 * Raises a lane-departure warning from how far each lane line's angle from vertical has moved away
 * from a mean angle learnt for that line. A side whose angle ratio drops below 0.85 while the
 * other side's ratio exceeds 1.0 is marked as crossing. That side is timed from the frame its
 * cross flag rises, and the timing becomes a warn level of 0x80 early on or 0xFF after the
 * sensitivity duration. Bend counters cancel the crossing side's timer, and the means are learnt
 * only on plausible frames with no warning. All state lives in the LANESIDE fields of WARN, so
 * LaneWarning must run once per frame in frame order.
 */
#include "lane_warning.h"

#include <algorithm>
#include <cmath>

#include "clock_ms.h"
#include "geometry.h"

namespace {

// Ratios are current angle over learnt mean. A side starts crossing below 0.85 only if the other
// side is above 1.0, and it is cleared above 0.9. The gap between 0.85 and 0.9 keeps the flag from
// toggling on a noisy ratio.
constexpr float kStartRatio = 0.85f, kEndRatio = 0.9f, kOtherRatio = 1.0f;
// Upper bound on the first warn phase: t1 = min(T / 3, 66), so for T = 2000 it is 66 rather than
// 666.
constexpr uint32_t kFirstPhaseMs = 66;
// A crossing older than this is a clock set backwards, not a crossing.
constexpr uint32_t kClockJumpMs = 10 * 60 * 1000;
// For the first 1800 samples the mean is an exact average. After that it becomes a running mean
// with gain 1/600.
constexpr int32_t kLearnCount = 1800;
constexpr float kLearnRunning = 600.0f;

void ClearSide(LANESIDE& s) {
  s.cross = 0;
  s.startMs = 0;
  s.elapsedMs = 0;
}

// Only one side can cross at a time, so a new crossing clears the other side entirely.
void Crossing(LANESIDE& s, LANESIDE& other) {
  s.cross = 0xFF;
  // The subtraction is unsigned, so a clock set back wraps to a huge value. That value fails the
  // ten-minute test and restarts the timer.
  s.elapsedMs = GetTimeofMs() - s.startMs;
  if (s.elapsedMs > kClockJumpMs) {
    s.startMs = GetTimeofMs();
    s.elapsedMs = 0;
  }
  ClearSide(other);
}

// elapsedMs only advances on frames where Crossing runs. The warn test uses ratioMin from earlier
// frames, because this frame's ratio is folded in last.
void SideOutput(LANESIDE& s, float ratio, bool measured, uint32_t T, uint32_t t1) {
  if (!s.crossPrev && s.cross) {
    s.startMs = GetTimeofMs();
    s.elapsedMs = 0;
  }
  if (!s.cross) {
    s.startMs = 0;
    s.elapsedMs = 0;
    s.warn = 0;
    s.ratioMin = 1.0f;
    return;
  }
  // Example with T = 2500 and t1 = 66: the rising frame or elapsed 50 gives 0x80, and elapsed 3000
  // with ratioMin 0.8 gives 0xFF.
  if ((s.elapsedMs != 0 && s.elapsedMs <= t1) || !s.crossPrev) s.warn = 0x80;
  if (s.elapsedMs > T && s.ratioMin < 1.0f) s.warn = 0xFF;
  if (measured) s.ratioMin = std::min(s.ratioMin, ratio);
}

// Keeps the cross flag, so the side stays crossing but silent until it is cleared.
void Cancel(LANESIDE& s) {
  s.startMs = 0;
  s.elapsedMs = 0;
  s.warn = 0;
}

void Learn(LANESIDE& s, float angle) {
  if (s.angleCount < kLearnCount) {
    s.angleCount += 1;
    s.angleSum += angle;
    s.angleMean = s.angleSum / static_cast<float>(s.angleCount);
  } else {
    s.angleCount = kLearnCount;
    s.angleMean += (angle - s.angleMean) / kLearnRunning;
  }
}

// The result is the angle between the line's direction and a vertical vector of the same height.
// The caller checks it with isfinite, because both ends can coincide.
float AngleFromVertical(const LANESIDE& s) {
  const PointfC along{s.ends[1].x - s.ends[0].x, s.ends[1].y - s.ends[0].y};
  return Ang2Vectors(along, PointfC{0.0f, s.ends[1].y - s.ends[0].y});
}

}  // namespace

// laneSens 0 gives 2000 ms, 2 gives 3000 ms, and any other value gives 2500 ms.
uint32_t LaneWarnDurationMs(int32_t laneSens) {
  switch (laneSens) {
    case 0:
      return 2000;
    case 2:
      return 3000;
    default:
      return 2500;
  }
}

void LaneWarning(WARN& w, LINEPAIR& l) {
  LANESIDE& L = w.sideL;
  LANESIDE& R = w.sideR;
  float angL = 0.0f, angR = 0.0f, ratioL = 0.0f, ratioR = 0.0f;
  // Warnings need both a valid lane and a learnt vanishing point; otherwise both sides are cleared
  // below.
  w.bothLines = (l.laneValid && l.vanishLearned) ? 0xFF : 0;
  w.laneWarnOn = 0;
  L.warn = R.warn = 0;
  const uint32_t T = LaneWarnDurationMs(w.laneSens);
  const uint32_t t1 = std::min(T / 3, kFirstPhaseMs);

  // An angle from a zero-length line or a mean not learnt yet is no
  // measurement: it neither tests a crossing nor is learnt.
  bool finite = true, measured = false;
  if (!w.bothLines) {
    ClearSide(L);
    ClearSide(R);
  } else {
    angL = AngleFromVertical(L);
    angR = AngleFromVertical(R);
    finite = std::isfinite(angL) && std::isfinite(angR);
    measured = finite && L.angleMean != 0.0f && R.angleMean != 0.0f;
    // A zero mean marks an unlearnt side, so no crossing is possible until both means are nonzero.
    if (L.angleMean == 0.0f || R.angleMean == 0.0f) {
      ClearSide(L);
      ClearSide(R);
    } else if (measured) {
      ratioL = angL / L.angleMean;
      ratioR = angR / R.angleMean;
      if (ratioL < kStartRatio && ratioR > kOtherRatio)
        Crossing(L, R);
      else if (ratioL > kEndRatio)
        ClearSide(L);
      if (ratioR < kStartRatio && ratioL > kOtherRatio)
        Crossing(R, L);
      else if (ratioR > kEndRatio)
        ClearSide(R);
    }
  }

  // Runs even when nothing was measured, so a cleared side resets its timer and warn level.
  SideOutput(L, ratioL, measured, T, t1);
  SideOutput(R, ratioR, measured, T, t1);
  // The previous flags are stored after output so the next frame's SideOutput can see the rising
  // edge.
  L.crossPrev = L.cross;
  R.crossPrev = R.cross;

  // A bend of -1 on either line counts toward the left side, and 1 toward the right. With fps 30
  // the limit is 15, so the 16th counted frame cancels the crossing side.
  if (l.leftBend == -1 || l.rightBend == -1) w.cancelCountL += 1;
  if (l.leftBend == 1 || l.rightBend == 1) w.cancelCountR += 1;
  const int32_t limit = w.fps / 2;
  if (!L.cross && !R.cross) {
    w.cancelCountL = w.cancelCountR = 0;
  } else if (L.cross) {
    if (w.cancelCountL > limit) Cancel(L);
    w.cancelCountR = 0;
  } else {
    if (w.cancelCountR > limit) Cancel(R);
    w.cancelCountL = 0;
  }

  w.laneWarnOn = (L.warn || R.warn) ? 0xFF : 0;
  // Learning skips warned frames and non-finite angles, so a real departure does not drag the mean
  // toward itself.
  if (l.lanePlausible && !L.warn && !R.warn && finite) {
    Learn(L, angL);
    Learn(R, angR);
  }
}
