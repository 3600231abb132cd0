/*
 * Keeps a history for each car and plate id: a ring of recent boxes, a 5-slot ring of raw
 * distances, and a 30-slot ring of smoothed distances with millisecond stamps for the collision
 * judgement. Each update grows the records to the highest id and updates the records of this
 * frame's boxes. It replaces each box with its ring mean, records a distance, and then resets the
 * rings of records not seen. carDists and plateDists stay index-aligned with the box lists.
 */
#include "dist_history.h"

#include "clock_ms.h"
#include "distance_model.h"
#include "geometry.h"
#include "target_math.h"
#include "warn_setup.h"

namespace {

constexpr int8_t kDistSlots = 30;
constexpr uint8_t kCarBoxSlots = 10, kPlateBoxSlots = 5, kRawSlots = 5;
constexpr uint8_t kNightClass = 30;
constexpr double kNightShrink = 1.2;
constexpr float kPlateCarOverlap = 0.1f;

// Records are only appended, each id equal to its index: count 3 and maxId 5 add ids 3, 4 and 5.
void Grow(std::vector<CARDISTTIMG>& rings, int32_t& count, uint16_t maxId) {
  if (count >= maxId + 1) return;
  for (int32_t id = count; id <= maxId; ++id) rings.push_back(FreshDistHistory(static_cast<uint16_t>(id)));
  count = maxId + 1;
}

// Next slot of a byte ring index that starts at 0xFF; true when it wrapped.
bool NextSlot(uint8_t& idx, uint8_t slots) {
  // 0xFF wraps to 0, so a fresh ring starts at slot 0; with 5 slots, the sixth call returns to 0
  // and reports the wrap.
  idx = static_cast<uint8_t>(idx + 1);
  if (idx <= slots - 1) return false;
  idx = 0;
  return true;
}

RectC MeanBox(const RectC* boxes, int32_t n) {
  int32_t x = 0, y = 0, w = 0, h = 0;
  // n is the last filled index, so n + 1 boxes are averaged, each sum truncated by integer
  // division.
  for (int32_t i = 0; i <= n; ++i) {
    x += boxes[i].x;
    y += boxes[i].y;
    w += boxes[i].width;
    h += boxes[i].height;
  }
  return RectC{x / (n + 1), y / (n + 1), w / (n + 1), h / (n + 1)};
}

// Next distance-ring slot and the raw-distance ring; the smoothed distance.
float RecordDistance(CARDISTTIMG& r, float raw) {
  r.distFull = NextSlot(r.distIdx, kRawSlots) ? 0xFF : r.distFull;
  r.rawDists[r.distIdx] = raw;
  // Averages the filled slots: 5 once full, otherwise distIdx + 1.
  return SmoothDists(r.rawDists, (r.distFull ? kRawSlots - 1 : r.distIdx) + 1);
}

void NextDistSlot(CARDISTTIMG& r) {
  // ringIdx is -1 after a reset, so the first slot written is 0.
  r.ringIdx += 1;
  if (r.ringIdx > kDistSlots - 1) {
    r.ringIdx = 0;
    r.ringFull = 0xFF;
  }
}

void ResetUnseen(std::vector<CARDISTTIMG>& rings, int32_t count) {
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(rings.size()); ++i) {
    CARDISTTIMG& r = rings[i];
    if (r.seen) continue;
    // Stored distances and stamps stay, but ringFull 0 keeps Judge off them until 30 new slots are
    // written.
    r.widthClass = 5;
    r.ringFull = 0;
    r.ringIdx = -1;
    for (uint8_t& hit : r.hits) hit = 0;
    r.hitIdx = 0;
    r.boxFull = 0;
    r.boxIdx = 0xFF;
    r.distFull = 0;
    r.distIdx = 0xFF;
  }
}

}  // namespace

float SmoothDists(const float* values, int32_t n) {
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) sum += values[i];
  return sum / static_cast<float>(n);
}

void AddDistTime(WARN& w) { Grow(w.carRings, w.ringCount, w.maxCarId); }

void ReflashDistTime(WARN& w) {
  for (int32_t i = 0; i < w.ringCount && i < static_cast<int32_t>(w.carRings.size()); ++i)
    w.carRings[i].seen = 0;
  w.carDists.clear();
  for (size_t k = 0; k < w.carBoxes.size() && k < w.carIds.size(); ++k) {
    const uint16_t id = w.carIds[k];
    // Ids without a record still get a 0 distance, keeping carDists aligned with carBoxes.
    if (id >= w.carRings.size()) {
      w.carDists.push_back(0.0f);
      continue;
    }
    CARDISTTIMG& r = w.carRings[id];
    r.seen = 0xFF;
    r.id = id;
    NextDistSlot(r);
    if (NextSlot(r.boxIdx, kCarBoxSlots)) r.boxFull = 0xFF;
    r.boxes[r.boxIdx] = w.carBoxes[k];
    // The box written back is the mean of up to 10 stored boxes, so later steps see the smoothed
    // box.
    const RectC mean = MeanBox(r.boxes, r.boxFull ? kCarBoxSlots - 1 : r.boxIdx);
    w.carBoxes[k] = mean;
    RectC box = mean;
    // Types above 30 are measured on a box shrunk by 1.2: width 120 becomes 100.
    if (k < w.carTypes.size() && w.carTypes[k] > kNightClass) {
      box.width = TargetToInt32(static_cast<double>(box.width) / kNightShrink);
      box.height = TargetToInt32(static_cast<double>(box.height) / kNightShrink);
    }
    float raw;
    if (box.width > 0) {
      UpdateTable(w, box);
      raw = DistanceOfCar(w, box, r.widthClass);
    } else {
      // No width, no distance: the car keeps its last raw distance.
      raw = r.distIdx != 0xFF ? r.rawDists[r.distIdx] : 0.0f;
    }
    const float d = RecordDistance(r, raw);
    w.carDists.push_back(d);
    r.dists[r.ringIdx] = d;
    r.times[r.ringIdx] = GetTimeofMs();
  }
}

void BackProDistTime(WARN& w) { ResetUnseen(w.carRings, w.ringCount); }

void UpdataDistTime(WARN& w) {
  // Records must exist before they are filled, and the reset must follow, so only records missed
  // this frame are cleared.
  AddDistTime(w);
  ReflashDistTime(w);
  BackProDistTime(w);
}

void AddPlateDistTime(WARN& w) { Grow(w.plateRings, w.plateRingCount, w.maxPlateId); }

void ReflashPlateDistTime(WARN& w) {
  for (int32_t i = 0; i < w.plateRingCount && i < static_cast<int32_t>(w.plateRings.size()); ++i)
    w.plateRings[i].seen = 0;
  w.plateDists.clear();
  for (size_t k = 0; k < w.plateBoxes.size() && k < w.plateIds.size(); ++k) {
    const uint16_t id = w.plateIds[k];
    if (id >= w.plateRings.size()) {
      w.plateDists.push_back(0.0f);
      continue;
    }
    PLATEDISTTIMG& r = w.plateRings[id];
    r.seen = 0xFF;
    r.id = id;
    NextDistSlot(r);
    if (NextSlot(r.boxIdx, kPlateBoxSlots)) r.boxFull = 0xFF;
    r.boxes[r.boxIdx] = w.plateBoxes[k];
    const bool carBox = k < w.plateCarBoxes.size();
    // One array holds plate boxes in slots 0..4 and their car boxes in slots 5..9, sharing boxIdx.
    if (carBox) r.boxes[kPlateBoxSlots + r.boxIdx] = w.plateCarBoxes[k];
    const int32_t n = r.boxFull ? kPlateBoxSlots - 1 : r.boxIdx;
    w.plateBoxes[k] = MeanBox(r.boxes, n);
    if (carBox) w.plateCarBoxes[k] = MeanBox(r.boxes + kPlateBoxSlots, n);
    const uint8_t type = k < w.plateTypes.size() ? w.plateTypes[k] : 0;
    const float raw = w.plateBoxes[k].width > 0 ? DistanceOfPlate(w, w.plateBoxes[k], type)
                      : r.distIdx != 0xFF    ? r.rawDists[r.distIdx]
                                             : 0.0f;
    const float d = RecordDistance(r, raw);
    w.plateDists.push_back(d);
    r.dists[r.ringIdx] = d;
    r.times[r.ringIdx] = GetTimeofMs();
  }
}

void BackProPlateDistTime(WARN& w) { ResetUnseen(w.plateRings, w.plateRingCount); }

void UpdataPlateDistTime(WARN& w) {
  AddPlateDistTime(w);
  ReflashPlateDistTime(w);
  BackProPlateDistTime(w);
}

void AdjustPlateDists(WARN& w) {
  if (w.carBoxes.empty()) return;
  for (size_t i = 0; i < w.plateCarBoxes.size() && i < w.plateDists.size(); ++i)
    for (size_t j = 0; j < w.carBoxes.size() && j < w.carDists.size(); ++j) {
      RectC inter{};
      float small = 0.0f, large = 0.0f;
      OverLap(w.plateCarBoxes[i], w.carBoxes[j], inter, small, large);
      // When several car boxes pass the 0.1 overlap, the last one in order sets the plate's
      // distance.
      if (large > kPlateCarOverlap) w.plateDists[i] = w.carDists[j];
    }
}
