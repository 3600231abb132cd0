/*
 * Decides, for each car or plate record, whether to warn of a forward collision, using its 30-slot
 * ring of distances and millisecond stamps. Judge reads the newest, previous and oldest slots,
 * rejects implausible jumps and derives speeds in km/h and a time to collision. It compares that
 * time with a threshold built from sensitivity, speed and distance, and needs enough hits in a
 * 10-frame ring. PlateWarnObjects marks the nearest plate in the own lane.
 */
#include "collision_warning.h"

#include <cmath>

#include "geometry.h"

namespace {

constexpr int kSlots = 30;
constexpr float kNoTtc = 60.0f;
constexpr float kNearBandM = 25.0f;
// Spans of zero or beyond the ring's span at one frame per second come
// from clock jumps, not from the car.
constexpr float kMaxSpanS = 30.0f;
constexpr float kNoDistance = 10000000.0f;

enum class Kind { Car, Plate };

int32_t RequiredForDistance(float d) {
  if (d > 30.0f) return 3;
  if (d > 10.0f) return 2;
  if (d > 5.0f) return 1;
  return 3;  // nearer than the bands: as many as the far band
}

void Judge(WARN& w, std::vector<CARDISTTIMG>& rings, int32_t count, Kind kind) {
  const float base = CollisionBaseSeconds(w.carSens);
  const bool haveSpeed = w.speedValid && w.speed > 0.0f;
  for (int32_t k = 0; k < count && k < static_cast<int32_t>(rings.size()); ++k) {
    CARDISTTIMG& r = rings[k];
    r.warnNow = 0;
    if (!r.seen) {
      r.warnFrames = 0;
      r.warnHold = 0;
      continue;
    }
    bool candidate = r.ringFull != 0;
    // In a full ring, the slot after the newest is the oldest. Example: ringIdx 0 gives oldest 1,
    // newest 0 and previous 29.
    int o = r.ringIdx + 1;
    if (o > kSlots - 1) o = 0;
    const int n = o == 0 ? kSlots - 1 : o - 1;
    const int p = o == 0 ? kSlots - 2 : (o == 1 ? kSlots - 1 : o - 2);
    float dNew = 0.0f, dPrev = 0.0f, dOld = 0.0f;
    uint32_t tNew = 0, tOld = 0;
    if (candidate) {
      dNew = r.dists[n];
      dPrev = r.dists[p];
      dOld = r.dists[o];
      tNew = r.times[n];
      tOld = r.times[o];
      r.ttc = kNoTtc;
    }
    // Set for every record: a near record never inherits another's count.
    int32_t required = RequiredForDistance(dNew);
    float closed = 0.0f, frameSpeed = 0.0f, spanSpeed = 0.0f;
    if (candidate) {
      // closed is positive when the target approaches; span runs from the oldest stamp to the
      // newest.
      closed = dOld - dNew;
      // The stamps' difference in 32 bits, then seconds: exact, and a wrap
      // of the clock stays a short span.
      const float span = static_cast<float>(tNew - tOld) / 1000.0f;
      // Closing over the last frame, in km/h: metres per frame times fps times 3.6. A negative
      // value means the target is moving away.
      frameSpeed = (dPrev - dNew) * 3.6f * static_cast<float>(w.fps);
      spanSpeed = static_cast<float>(static_cast<double>(closed * 3.6f) /
                                     (static_cast<double>(span) + 0.00001));
      if (closed <= 0.0f || span <= 0.0f || span > kMaxSpanS) candidate = false;
    }
    // A large receding jump drops the frame and smooths the newest distance to the mean of the
    // last two.
    if (candidate && ((dNew <= kNearBandM && frameSpeed < -200.0f) ||
                      (dNew > kNearBandM && frameSpeed < -100.0f))) {
      candidate = false;
      r.dists[n] = (dNew + dPrev) / 2.0f;
    }
    if (candidate) {
      if (dNew <= kNearBandM) {
        if (frameSpeed > 200.0f) {
          required += 1;
          r.dists[n] = (dNew + dPrev) / 2.0f;
          if (kind == Kind::Plate && spanSpeed > 100.0f) required += 1;
        } else if (spanSpeed > 100.0f) {
          required += 1;
        }
      } else if (frameSpeed > 100.0f) {
        candidate = false;
        r.dists[n] = (dNew + dPrev) / 2.0f;
      } else if (spanSpeed > 100.0f) {
        required += 2;
      }
    }
    // Car time to collision is distance over the span's closing speed, in seconds. For plates it
    // is distance over closed metres, scaled by fps/30.
    const float ttcNow = kind == Kind::Car
                             ? dNew * 3.6f / spanSpeed
                             : static_cast<float>(w.fps) * dNew / (closed * 30.0f);
    if (candidate) {
      float threshold = base;
      if (kind == Kind::Car) {
        // Example: carSens 1 (3 s), required 3 and speed 60 give 3 + 8/30 + 0.6, about 3.87 s.
        threshold += static_cast<float>(required + 5) / 30.0f;
        if (haveSpeed) {
          threshold += w.speed / 100.0f;
        } else {
          // PointOfLine through (10, 1) and (50, 0), clamped to 0..1, adds up to a second for near
          // targets.
          const float p0[2] = {10.0f, 1.0f}, p1[2] = {50.0f, 0.0f};
          float ramp = PointOfLine(p0, p1, dNew);
          ramp = ramp < 0.0f ? 0.0f : (ramp > 1.0f ? 1.0f : ramp);
          threshold += ramp;
        }
        if (dNew < 12.0f) threshold += 2.0f;
      } else {
        threshold += static_cast<float>(required + 5) / static_cast<float>(w.fps);
        if (haveSpeed) threshold += w.speed / 100.0f;
      }
      if (ttcNow > threshold) candidate = false;
    }
    // This frame's hit slot is cleared first, so a rejected frame counts as a miss.
    r.hitIdx = static_cast<uint8_t>(r.hitIdx + 1);
    if (r.hitIdx > 9) r.hitIdx = 0;
    r.hits[r.hitIdx] = 0;
    if (candidate) {
      r.hits[r.hitIdx] = 1;
      int32_t sum = 0;
      for (uint8_t h : r.hits) sum += h;
      if (sum < required) candidate = false;
    }
    if (candidate && haveSpeed) {
      // Example: 20 m at speed 50 gives 20/13.5, about 1.48 s; a time to collision below this is
      // rejected.
      const float headway = dNew / (w.speed * 0.27f);
      if (ttcNow < headway) candidate = false;
    }
    if (candidate) {
      r.ttc = ttcNow;
      r.warnHold = 0xFF;
    }
    // New triggers do not reset warnFrames, so the warning shows for fps frames for cars or 30 for
    // plates after the first trigger, then clears.
    if (r.warnHold) {
      r.warnFrames += 1;
      r.warnNow = 0xFF;
      const uint32_t release = kind == Kind::Car ? w.fps : 30u;
      if (r.warnFrames > release) {
        r.warnFrames = 0;
        r.warnNow = 0;
        r.warnHold = 0;
      }
    }
  }
}

}  // namespace

float CollisionBaseSeconds(int32_t carSens) {
  switch (carSens) {
    case 0:
      return 4.0f;
    case 2:
      return 2.0f;
    default:
      return 3.0f;
  }
}

void CarWarning(WARN& w) { Judge(w, w.carRings, w.ringCount, Kind::Car); }

void PlateWarning(WARN& w) { Judge(w, w.plateRings, w.plateRingCount, Kind::Plate); }

void PlateWarnObjects(WARN& w) {
  if (w.plateBoxes.empty()) return;
  float best = kNoDistance;
  int32_t target = -1;
  for (size_t i = 0; i < w.plateBoxes.size() && i < w.plateIds.size(); ++i) {
    if (w.plateIds[i] >= w.plateRings.size() || i >= w.plateCarBoxes.size()) continue;
    PLATEDISTTIMG& r = w.plateRings[w.plateIds[i]];
    r.nearest = 0;
    const RectC& b = w.plateCarBoxes[i];
    int32_t bottom = b.y + b.height;
    if (bottom > w.rows - 1) bottom = w.rows - 1;
    const float xc = static_cast<float>(b.x + b.width / 2), fb = static_cast<float>(bottom);
    const float dL = w.laneLineL.a * xc + w.laneLineL.b * fb + w.laneLineL.c;
    const float dR = w.laneLineR.a * xc + w.laneLineR.b * fb + w.laneLineR.c;
    r.laneSide = (dL <= 0.0f && dR <= 0.0f) ? 0 : ((dL > 0.0f && dR <= 0.0f) ? -1 : 1);
    const float d = i < w.plateDists.size() ? w.plateDists[i] : kNoDistance;
    // Only whole metres are kept: after 20.7 m, a later plate at 20.3 m does not take over.
    if (r.laneSide == 0 && d < best) {
      best = std::trunc(d);
      target = w.plateIds[i];
    }
  }
  if (target >= 0) w.plateRings[target].nearest = 0xFF;
}
