/*
 * Learns the image row of the vanishing point from two sources that share one 15-slot ring in
 * CARDETECTOR: the top row of the outer left lane line while the lane is trusted, and the centre
 * rows of small, roughly square car boxes while the lane is not valid. Once the ring first wraps,
 * the point counts as learned and its row is the ring mean, which is copied into LINEPAIR.
 * CarUpdataLane also nudges the reference vanishing point and foot rows. Its vanishCarSample flag
 * makes the next LaneUpdataCar skip its lane sample.
 */
#include "vanish_learning.h"

#include <algorithm>
#include <cmath>

#include "target_math.h"

namespace {

constexpr int32_t kRingSize = 15;
constexpr uint32_t kTrustLostFrames = 90;
constexpr uint32_t kColumnLostFrames = 3600;
constexpr int32_t kByCarsCycles = 18000;

// Next ring slot; true when the ring just wrapped.
bool AdvanceRing(CARDETECTOR& t) {
  t.vanishIdx += 1;
  if (t.vanishIdx <= kRingSize - 1) return false;
  t.vanishIdx = 0;
  return true;
}

}  // namespace

void LaneUpdataCar(LINEPAIR& l, CARDETECTOR& t) {
  // Skipped when the last CarUpdataLane took a car sample. A recent lane, lost 90 frames or fewer,
  // must be plausible; after a longer loss, a found lane is enough.
  if (t.vanishCarSample) return;
  const bool trusted = (l.lostFrames <= kTrustLostFrames && l.lanePlausible) ||
                       (l.lostFrames > kTrustLostFrames && l.laneFound);
  if (!trusted) return;
  const int32_t s = TargetToInt32(l.outLeftTop.y);
  // Before the first wrap the slots hold no samples yet, so nothing is subtracted. Afterwards the
  // slot being overwritten leaves the sum first, which keeps the sum equal to the 15 slots.
  if (t.vanishLearned) t.vanishSum -= t.vanishRing[t.vanishIdx];
  t.vanishRing[t.vanishIdx] = s;
  t.vanishSum += s;
  if (AdvanceRing(t)) {
    l.vanishLearned = 0xFF;
    t.vanishLearned = 0xFF;
  }
  if (t.vanishLearned) {
    // Example: 15 samples summing to 3000 give row 200; the integer division truncates.
    t.vanishRow = t.vanishSum / kRingSize;
    l.vanishRow = t.vanishRow;
  }
}

void CarUpdataLane(LINEPAIR& l, CARDETECTOR& t) {
  const int32_t h = l.height, w = l.width, hc = t.height;
  int32_t maxW = 0;
  for (const RectC& b : t.trackBoxes) maxW = std::max(maxW, b.width);

  if (l.carVpState != 2 && l.laneValid) l.carVpState = 1;
  if (l.lostFrames > kColumnLostFrames) l.carVpState = 1;
  t.vanishCarSample = 0;

  // Car samples are taken only when there are boxes, the widest is narrower than 200/540 of the
  // detector height (200 px at 540 rows), and the lane is not valid.
  if (!t.trackBoxes.empty() && maxW < hc * 200 / 540 && !l.laneValid) {
    const float refWeight = static_cast<float>(l.refWeight);
    for (size_t j = 0; j < t.trackBoxes.size(); ++j) {
      if (j >= t.trackShow.size() || !t.trackShow[j]) continue;
      const RectC& b = t.trackBoxes[j];
      const int32_t yc = b.y + b.height / 2, xc = b.x + b.width / 2;
      if (yc >= l.roiBottom - h / 10) continue;
      const float dx = static_cast<float>(xc) - l.refVanish.x;

      // For narrow boxes while no lane is found, a box centred within h*10/540 columns of the
      // reference column promotes state 1 to 2. After more than 3600 lost frames, the reference
      // column moves dx/refWeight towards the box centre.
      if (l.carVpState != 2 && b.width <= 26 && !l.laneFound) {
        if (std::fabs(dx) < static_cast<float>((h * 10) / 540) && l.carVpState == 1)
          l.carVpState = 2;
        if (l.lostFrames > kColumnLostFrames) {
          const float moved = l.refVanish.x + dx / refWeight;
          const float c = static_cast<float>(w / 2), band = 0.15f * static_cast<float>(w);
          // A reference column inside the central band stays inside it.
          if (!(std::fabs(l.refVanish.x - c) < band && std::fabs(moved - c) >= band))
            l.refVanish.x = moved;
        }
      }

      // Sample boxes are at most 40/540 of the height wide and at least 24/27 as wide as tall: a
      // 30x32 box qualifies (810 >= 768), a 30x34 box does not (810 < 816).
      if (b.width <= hc * 40 / 540 && 27 * b.width >= 24 * b.height) {
        t.vanishCarSample = 0xFF;
        l.refVanish.y += (static_cast<float>(yc) - l.refVanish.y) / refWeight;
        if (!t.vanishLearned) {
          t.vanishRing[t.vanishIdx] = yc;
          t.vanishSum += yc;
          if (AdvanceRing(t)) {
            t.vanishByCars = 0xFF;
            t.vanishLearned = 0xFF;
            l.refVanish.y = static_cast<float>(t.vanishSum / kRingSize);
          }
        } else {
          t.vanishSum -= t.vanishRing[t.vanishIdx];
          t.vanishRing[t.vanishIdx] = yc;
          t.vanishSum += yc;
          if (AdvanceRing(t)) t.vanishByCars = 0xFF;
        }
        // vanishByCars clears after 18000 further calls with no car sample.
        t.vanishByCarsAge = 0;
      }

      // When the reference vanishing row comes within h/20 of the foot row, both feet drop to h/5
      // below it, capped at h-1. Example: h=540, vanish row 300, foot row 320; 300 > 293, so the
      // feet go to 408.
      if (l.refVanish.y > l.refLeftFoot.y - static_cast<float>(h / 20)) {
        const int32_t v = std::min(TargetToInt32(l.refVanish.y + static_cast<float>(h / 5)), h - 1);
        l.refLeftFoot.y = static_cast<float>(v);
        l.refRightFoot.y = static_cast<float>(v);
      }
    }
  }
  if (t.vanishLearned) t.vanishRow = t.vanishSum / kRingSize;
  if (t.vanishByCars) {
    t.vanishByCarsAge += 1;
    if (t.vanishByCarsAge > kByCarsCycles) {
      t.vanishByCars = 0;
      t.vanishByCarsAge = 0;
    }
  }
  l.carBoxes = t.trackBoxes;
  // The lane's learned flag latches once set, while the row is copied on every call.
  if (!l.vanishLearned) l.vanishLearned = t.vanishLearned;
  l.vanishRow = t.vanishRow;
}
