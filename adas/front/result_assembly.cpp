/*
 * Builds the output record from the fast side's warning record: lane geometry and lane warnings,
 * the shown cars and plates ordered by lane side and distance, an occasional request to save the
 * learned width table, and a driving score. GetResult runs the four parts in a fixed order and
 * passes the car warning flag from the car part to the score part. The lane and car arrays handed
 * out point into buffers held by the warning record, and those buffers are regrown only when a
 * frame needs more entries.
 */
#include "result_assembly.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "adas_alloc.h"
#include "adas_records.h"
#include "target_math.h"

namespace {

constexpr uint32_t kSaveCadence = 18000;
// Lower bound on the frame count the score divides by: one event over 6000 frames still gives a
// score of about 98.8.
constexpr int32_t kScoreFrames = 6000;
// Time to collision reported when a track has none; negative values and values above it are also
// reported as 60.
constexpr float kTtcNone = 60.0f;

enum { kLeftBucket = 0, kOwnBucket = 1, kRightBucket = 2 };

// x of the line a*x + b*y + c = 0 at row r, truncated as on the target.
int32_t LineX(const LinePara& l, int r) {
  return TargetToInt32(-(l.b * static_cast<float>(r) + l.c) / l.a);
}

// When the capacity is short, the buffer is replaced by a fresh one of n entries and the old
// contents are not kept. Returns false while the buffer is null, which includes n of 0 before any
// allocation; a failed allocation leaves capacity 0, so the next call tries again.
bool GrowResults(CARRESULT*& buf, int32_t& cap, int32_t n) {
  if (cap < n) {
    free(buf);
    buf = static_cast<CARRESULT*>(AdasMalloc(static_cast<size_t>(n) * sizeof(CARRESULT)));
    cap = buf ? n : 0;
  }
  return buf != nullptr;
}

// Lists one shown entry in the bucket of its lane side; other sides are not
// listed.
void Bucket(WARN& w, const CARDISTTIMG& h, const RectC& box, float dist, uint8_t& relevant,
            uint8_t& warns) {
  CARRESULT r{};
  // State is 0 for entries that are not the nearest, 2 for a warning when car warnings are not
  // ignored, and 1 otherwise. The caller's flags are raised before the lane side is checked, so an
  // entry with an unknown side still counts.
  if (!h.nearest) {
    r.warn = 0;
    r.state = 0;
  } else if (!w.carIgnore && h.warnNow) {
    r.warn = 0xFF;
    r.state = 2;
    warns = 1;
  } else {
    r.warn = 0;
    r.state = 1;
    relevant = 1;
  }
  r.box = box;
  r.dist = dist;
  // For example, a ttc of -1 or 75 becomes 60, while 2.5 stays as it is.
  r.ttc = (h.ttc < 0.0f || h.ttc > kTtcNone) ? kTtcNone : h.ttc;
  int b;
  switch (h.laneSide) {
    case -1: b = kLeftBucket; break;
    case 0: b = kOwnBucket; break;
    case 1: b = kRightBucket; break;
    default: return;
  }
  CARBUCKET& bucket = w.buckets[b];
  // A full bucket drops the entry; GetCarResult sizes every bucket for all shown entries.
  if (bucket.count < bucket.cap) bucket.items[bucket.count++] = r;
}

}  // namespace

void GetLaneResult(ADASOUT& out) {
  WARN& w = thd.fast.data.warn;
  const LINEPAIR& lane = thd.fast.data.lane;
  out.laneValid = 0;
  out.leftWarn = 0;
  out.rightWarn = 0;
  // Without both lines, a stripe table and a positive height, the lane output stays invalid and
  // both warnings stay 0.
  if (!w.bothLines || !w.rowStripes || lane.height < 1) return;

  const int height = lane.height;
  // Rows are kept inside the image so that the stripe table is never read
  // past its end.
  int y0 = TargetToInt32(w.sideL.ends[0].y);
  int y1 = TargetToInt32(w.sideL.ends[1].y);
  if (y0 < 0) y0 = 0;
  if (y0 > height - 1) y0 = height - 1;
  if (y1 > height - 1) y1 = height - 1;
  // When y1 does not exceed y0, it is set halfway from y0 to the bottom: height 480 and y0 300
  // give y1 390.
  if (y1 <= y0) y1 = (height - y0) / 2 + y0;

  w.stripeAtLane = w.rowStripes[y1];
  w.laneRows.clear();
  w.laneRows.push_back(y0);
  // Between the two ends, a row is kept only where the stripe count drops from the row above. So
  // laneRows starts at y0, ends at y1 and always holds at least two rows.
  for (int r = y0 + 1; r <= y1 - 1; ++r)
    if (w.rowStripes[r] < w.rowStripes[r - 1]) w.laneRows.push_back(r);
  w.laneRows.push_back(y1);

  const int32_t n = static_cast<int32_t>(w.laneRows.size());
  // All four arrays are reallocated together, and the capacity is raised only if every allocation
  // succeeded.
  if (w.laneArrCap < n) {
    bool all = true;
    for (auto& arr : w.laneArr) {
      free(arr);
      arr = static_cast<uint16_t*>(AdasMalloc(static_cast<size_t>(n) * sizeof(uint16_t)));
      all = all && arr;
    }
    if (all) w.laneArrCap = n;
  }
  // Any null array frees all four and leaves the lane output invalid, so the growth is retried on
  // the next call.
  for (auto* arr : w.laneArr) {
    if (arr) continue;
    for (auto& a : w.laneArr) {
      free(a);
      a = nullptr;
    }
    w.laneArrCap = 0;
    return;
  }

  for (int32_t k = 0; k < n; ++k) {
    const int r = w.laneRows[k];
    int32_t left = LineX(w.sideL.line, r);
    int32_t right = LineX(w.sideR.line, r);
    // The edges are kept off the image border, and the middle is their truncated mean: left 100
    // and right 301 give 200.
    if (left < 1) left = 1;
    if (right > lane.width - 2) right = lane.width - 2;
    w.laneArr[0][k] = static_cast<uint16_t>(r);
    w.laneArr[1][k] = static_cast<uint16_t>(left);
    w.laneArr[3][k] = static_cast<uint16_t>(right);
    w.laneArr[2][k] = static_cast<uint16_t>((left + right) >> 1);
  }

  out.laneRowCount = n;
  out.stripeAtLane = w.stripeAtLane;
  // These pointers alias the warning record's arrays and stay valid only until a later call
  // regrows them.
  out.laneRows = w.laneArr[0];
  out.laneLeftX = w.laneArr[1];
  out.laneMidX = w.laneArr[2];
  out.laneRightX = w.laneArr[3];
  out.laneValid = 0xFF;

  // laneIgnore clears the stored flag, not just the output, so GetScoreResult also sees no lane
  // warning.
  if (w.laneIgnore) w.laneWarnOn = 0;
  out.leftWarn = w.laneWarnOn ? w.sideL.warn : 0;
  out.rightWarn = w.laneWarnOn ? w.sideR.warn : 0;

  const LANESIDE* sides[2] = {&w.sideL, &w.sideR};
  int32_t* lines[2] = {out.leftLine, out.rightLine};
  for (int s = 0; s < 2; ++s) {
    lines[s][0] = TargetToInt32(sides[s]->ends[0].x);
    lines[s][1] = TargetToInt32(sides[s]->ends[0].y);
    lines[s][2] = TargetToInt32(sides[s]->ends[1].x);
    lines[s][3] = TargetToInt32(sides[s]->ends[1].y);
  }
}

void GetCarResult(ADASOUT& out, uint8_t& relevant, uint8_t& warns) {
  WARN& w = thd.fast.data.warn;
  int32_t n = 0;
  // n counts every shown car and plate; the result list and each bucket are sized for all of them.
  for (uint8_t show : w.carShow) n += show != 0;
  for (uint8_t show : w.plateShow) n += show != 0;

  bool ok = GrowResults(w.results, w.resultCap, n);
  // Growth runs on every bucket even after an earlier failure, because ok sits on the right of the
  // &&.
  for (auto& b : w.buckets) ok = GrowResults(b.items, b.cap, n) && ok;
  if (!ok) {
    out.carCount = 0;
    out.cars = w.results;
    return;
  }
  for (auto& b : w.buckets) b.count = 0;

  for (size_t i = 0; i < w.carBoxes.size() && i < w.carShow.size(); ++i) {
    // Entries whose id has no history ring are skipped, and a missing distance is taken as 0.
    if (!w.carShow[i] || i >= w.carIds.size() || w.carIds[i] >= w.carRings.size()) continue;
    const float dist = i < w.carDists.size() ? w.carDists[i] : 0.0f;
    Bucket(w, w.carRings[w.carIds[i]], w.carBoxes[i], dist, relevant, warns);
  }
  for (size_t i = 0; i < w.plateCarBoxes.size() && i < w.plateShow.size(); ++i) {
    if (!w.plateShow[i] || i >= w.plateIds.size() || w.plateIds[i] >= w.plateRings.size()) continue;
    const float dist = i < w.plateDists.size() ? w.plateDists[i] : 0.0f;
    Bucket(w, w.plateRings[w.plateIds[i]], w.plateCarBoxes[i], dist, relevant, warns);
  }

  // Each bucket is sorted into ascending distance by pairwise exchange.
  for (auto& b : w.buckets) {
    for (int i = 0; i + 1 < b.count; ++i)
      for (int j = i + 1; j < b.count; ++j)
        if (b.items[j].dist < b.items[i].dist) {
          const CARRESULT t = b.items[i];
          b.items[i] = b.items[j];
          b.items[j] = t;
        }
  }

  int32_t most = 0;
  for (const auto& b : w.buckets) most = b.count > most ? b.count : most;
  int32_t k = 0;
  // Results interleave the buckets by rank in the order own, right, left. Two own entries, one
  // right and no left give own[0], right[0], own[1].
  for (int32_t i = 0; i < most; ++i)
    for (int b : {kOwnBucket, kRightBucket, kLeftBucket})
      if (i < w.buckets[b].count) w.results[k++] = w.buckets[b].items[i];

  out.carCount = k;
  out.cars = w.results;
}

void GetSaveParaResult(ADASOUT& out) {
  FASTTHREADDATA& f = thd.fast.data;
  const WARN& w = f.warn;
  // A save is offered only on nonzero frame counts that are multiples of 18000, with a valid table
  // and both table buffers present.
  out.saveRequest = 0;
  // Without the save copy there is nothing to offer.
  if (w.frameCount == 0 || w.frameCount % kSaveCadence != 0 || !w.tableValid || !f.saveTable ||
      !w.widthTable)
    return;
  out.saveRequest = 0xFF;
  out.saveVanishValid = static_cast<uint8_t>(f.track.vanishLearned & 0xFF);
  out.saveVanishRow = static_cast<uint16_t>(f.track.vanishRow);
  out.saveTableRows = w.tableRows;
  out.saveTableCols = w.tableCols;
  // rows times cols uint16 values are copied, so the output points at the copy and not at the live
  // table.
  memcpy(f.saveTable, w.widthTable,
         static_cast<size_t>(w.tableRows) * static_cast<size_t>(w.tableCols) * sizeof(uint16_t));
  out.saveWidthTable = f.saveTable;
}

void GetScoreResult(ADASOUT& out, uint8_t, uint8_t warns) {
  WARN& w = thd.fast.data.warn;
  // Only rising edges count as events: a warning held over many frames adds 1 once.
  if (w.laneWarnOn && !w.prevLaneWarn) w.scoreEvents += 1.0;
  if (warns && !w.prevCarWarn) w.scoreEvents += 1.0;
  if (w.scoreFrames < kScoreFrames) w.scoreFrames = kScoreFrames;
  // The score falls from 100 toward 30 as events per 100 frames grow: 60 events over 6000 frames
  // give r 1 and a score of about 55.8.
  const float r = static_cast<float>(w.scoreEvents * 100.0 / w.scoreFrames);
  w.score = 70.0f * expf(-r) + 30.0f;
  w.prevLaneWarn = w.laneWarnOn;
  w.prevCarWarn = warns;
  out.score = TargetToInt32(w.score);
}

void GetResult(ADASOUT& out) {
  uint8_t relevant = 0, warns = 0;
  // The order matters: the lane part may clear laneWarnOn and the car part sets warns, and the
  // score part reads both.
  GetSaveParaResult(out);
  GetLaneResult(out);
  GetCarResult(out, relevant, warns);
  GetScoreResult(out, relevant, warns);
}
