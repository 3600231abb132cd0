/*
 * Turns each frame's detector boxes into tracks with stable ids, then hands the tracks back as the
 * next frame's detections. CarTrackImport first runs UpdateBeforeTrack, which merges the new boxes
 * with last frame's tracks. It may then shift box bottoms with AdjustDnBoxes, and it re-finds each
 * box with DetectTrack inside a search window sized for its class. UpdateAfterTrack then empties
 * the det lists and copies the tracks into them, so the det and track vectors trade roles each
 * cycle. When a test oracle is set, it replaces all of this.
 */
#include "car_track.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "adas_alloc.h"
#include "car_redetect.h"
#include "geometry.h"
#include "target_math.h"

// Read with one atomic load per import; null means normal tracking.
std::atomic<TrackOracle> trackOracle{nullptr};

namespace {

// A vehicle on an earlier track takes it over above this overlap.
constexpr float kInheritShare = 0.6f;
// Boxes this wide or narrower keep their lower edge.
constexpr int32_t kMinShadowWidth = 40;

// Copies the tracks into the detection lists, highest id included, so the next merge treats them
// as this frame's boxes.
void CarryTracks(CARDETECTOR& det) {
  det.detBoxes = det.trackBoxes;
  det.detClasses = det.trackClasses;
  det.detIds = det.trackIds;
  det.detMaxId = det.trackMaxId;
}

// Search margins (side, top, bottom) around a box of this class.
void Margins(uint8_t cls, int32_t w, int32_t W, int32_t& s, int32_t& t, int32_t& u) {
  // Fixed part of each margin, scaled by frame width: 10 pixels at 960 wide, 20 at 1920.
  const int32_t m0 = W * 10 / 960;
  int32_t side, vert;
  if (cls == 0 || cls == 1 || cls == 3 || cls == 18) {
    side = vert = 15;
  } else if (cls == 2 || (cls >= 4 && cls <= 17)) {
    side = vert = 20;
  } else if (cls == 31 || cls == 32) {
    if (w <= W * 40 / 1080) {
      side = 3;
      vert = 5;
    } else if (w <= W * 80 / 1080) {
      side = vert = 15;
    } else if (w <= W * 150 / 1080) {
      side = vert = 20;
    } else if (w <= W * 180 / 1080) {
      side = vert = 25;
    } else if (w <= W * 250 / 1080) {
      side = vert = 35;
    } else {
      side = vert = 50;
    }
  } else if (w < 31) {
    side = 3;
    vert = 5;
  } else {
    side = vert = 15;
  }
  // Example: class 0, w 100, W 1920 gives 15 + 20 = 35 pixels per side, and t always equals u.
  s = w * side / 100 + m0;
  t = u = w * vert / 100 + m0;
}

// Left and top edges are raised to 1 without shrinking the size; then the right and bottom edges
// are cut back to W-2 and H-2.
RectC SearchWindow(const RectC& b, int32_t s, int32_t t, int32_t u, int32_t W, int32_t H) {
  RectC r{b.x - s, b.y - t, b.width + 2 * s, b.height + t + u};
  if (r.x < 1) r.x = 1;
  if (r.x + r.width > W - 2) r.width = W - r.x - 2;
  if (r.y < 1) r.y = 1;
  if (r.y + r.height > H - 2) r.height = H - r.y - 2;
  return r;
}

// Both lane lines place the box's bottom centre on their inner side; a
// comparison with NaN is not <= 0.
uint8_t InLane(const CARDETECTOR& det, const RectC& b) {
  const float cx = static_cast<float>(b.x + b.width / 2);
  const float by = static_cast<float>(b.y + b.height);
  const LinePara& l = det.laneLineL;
  const LinePara& r = det.laneLineR;
  const float vl = l.a * cx + l.b * by + l.c;
  const float vr = r.a * cx + r.b * by + r.c;
  return vl <= 0.0f && vr <= 0.0f ? 0xFF : 0;
}

// The tracks of the test seam, when one is set; false when it is not.
bool OracleTracks(CARDETECTOR& det, const WARN& warn) {
  const TrackOracle oracle = trackOracle.load();
  if (oracle == nullptr) return false;
  std::vector<OracleTrack> tracks;
  // A false return still returns true, so the frame skips the normal import and last frame's
  // tracks stay.
  if (!oracle(warn.frameCount, tracks)) return true;
  det.trackBoxes.clear();
  det.trackClasses.clear();
  det.trackIds.clear();
  det.trackShow.clear();
  det.trackMaxId = 0;
  for (const OracleTrack& t : tracks) {
    det.trackBoxes.push_back(t.box);
    det.trackClasses.push_back(t.cls);
    det.trackIds.push_back(t.id);
    det.trackShow.push_back(1);
    if (t.id > det.trackMaxId) det.trackMaxId = t.id;
  }
  return true;
}

}  // namespace

void CarTrackImport(CARDETECTOR& det, LINEPAIR&, WARN& warn) {
  if (OracleTracks(det, warn)) return;
  const int32_t W = det.width, H = det.height;
  // The merge must come before the track lists are cleared, because it reads last frame's tracks.
  UpdateBeforeTrack(det);
  // One int per frame row; if allocation fails, the capacity drops to 0 and the bottom adjustment
  // is skipped.
  if (det.rowScoreCap < H) {
    FreeNull(det.rowScores);
    det.rowScores = static_cast<int32_t*>(AdasMalloc(sizeof(int32_t) * static_cast<size_t>(H)));
    det.rowScoreCap = det.rowScores ? H : 0;
  }
  if (det.classSet == 0 && det.image && det.rowScores)
    AdjustDnBoxes(det.image, SizeC{W, H}, det.detBoxes, det.rowScores);

  det.trackBoxes.clear();
  det.trackClasses.clear();
  det.trackIds.clear();
  det.trackShow.clear();
  det.trackMaxId = 0;
  for (size_t i = 0; i < det.detBoxes.size(); ++i) {
    const RectC box = det.detBoxes[i];
    const uint8_t cls = i < det.detClasses.size() ? det.detClasses[i] : 0;
    int32_t s, t, u;
    Margins(cls, box.width, W, s, t, u);
    const RectC win = SearchWindow(box, s, t, u, W, H);
    det.trackHits.clear();
    const uint8_t found = DetectTrack(det.trackHits, box, win, cls, det, InLane(det, box));
    if (det.trackHits.empty()) continue;

    // Hits are relative to the window; their edges are averaged and shifted by its origin.
    // Example: hits (10,12,50,40) and (14,12,50,44) give x 12, y 12, right 62, bottom 54, a 50 by
    // 42 box.
    int64_t sx = 0, sy = 0, sr = 0, sb = 0;
    for (const RectC& h : det.trackHits) {
      sx += h.x;
      sy += h.y;
      sr += h.x + h.width;
      sb += h.y + h.height;
    }
    const int64_t n = static_cast<int64_t>(det.trackHits.size());
    const int32_t X = static_cast<int32_t>(sx / n), Y = static_cast<int32_t>(sy / n);
    const int32_t R = static_cast<int32_t>(sr / n), B = static_cast<int32_t>(sb / n);
    const RectC nb{X + win.x, Y + win.y, R - X, B - Y};
    const Centre nc = CentreOf(nb);
    // When CentresInside accepts the new box against a kept track, the earlier box in detection
    // order wins.
    bool duplicate = false;
    for (const RectC& a : det.trackBoxes)
      if (CentresInside(a, CentreOf(a), nb, nc)) {
        duplicate = true;
        break;
      }
    if (duplicate) continue;

    const uint16_t id = i < det.detIds.size() ? det.detIds[i] : 0;
    det.trackBoxes.push_back(nb);
    det.trackClasses.push_back(found);
    det.trackIds.push_back(id);
    det.trackMaxId = std::max(det.trackMaxId, id);
    // With the horizon learned from cars, a track that ends 80/540 of the height above the vanish
    // row, or starts 100/540 below it, is kept but hidden.
    const bool outside = nb.y + nb.height < det.vanishRow - H * 80 / 540 ||
                         nb.y > det.vanishRow + H * 100 / 540;
    det.trackShow.push_back(det.vanishLearned && det.vanishByCars && outside ? 0 : 0xFF);
  }
  UpdateAfterTrack(det);
}

// With no detections, the tracks carry over unchanged; with no tracks, ids are fresh. Otherwise
// each detection inherits from overlapping tracks or draws a new id.
void UpdateBeforeTrack(CARDETECTOR& det) {
  const size_t n = det.detBoxes.size(), m = det.trackBoxes.size();
  if (n == 0) {
    if (m > 0) CarryTracks(det);
    return;
  }
  det.detClasses.resize(n, 0);
  if (m == 0) {
    det.detIds.clear();
    if (n == 1) {
      // A lone detection with no tracks alternates between ids 1 and 0 from call to call.
      const uint16_t id = det.idToggle == 0 ? 1 : 0;
      det.idToggle = det.idToggle == 0 ? 1 : 0;
      det.detIds.push_back(id);
      det.detMaxId = id;
    } else {
      for (size_t i = 0; i < n; ++i) det.detIds.push_back(static_cast<uint16_t>(i));
      det.detMaxId = static_cast<uint16_t>(n - 1);
    }
    return;
  }
  // Track ids never exceed trackMaxId, so n spare slots leave a free id for each detection.
  // Example: trackMaxId 4 and n 2 give a pool of 7.
  const int64_t pool = int64_t{det.trackMaxId} + static_cast<int64_t>(n) + 1;
  if (static_cast<int64_t>(m) > static_cast<int64_t>(det.matchFlagsSize)) {
    FreeNull(det.matchFlags);
    det.matchFlags = static_cast<uint8_t*>(AdasMalloc(m));
    det.matchFlagsSize = det.matchFlags ? static_cast<uint32_t>(m) : 0;
  }
  if (pool > det.idUsedSize) {
    // The pool follows the highest id, which new tracks push up one at a
    // time towards kMaxTrackId: grown by doubling, it is re-made a few
    // times in a run instead of on every new id.
    const int64_t size = std::max(pool, 2 * int64_t{det.idUsedSize});
    FreeNull(det.idUsed);
    det.idUsed = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(size)));
    det.idUsedSize = det.idUsed ? static_cast<int32_t>(size) : 0;
  }
  // Without the merge buffers the tracks go on with their ids this cycle.
  if (!det.matchFlags || !det.idUsed) {
    CarryTracks(det);
    return;
  }
  det.detIds.clear();
  det.detMaxId = det.trackMaxId;
  // A 0xFF byte in idUsed marks an id in use; a 0xFF byte in matchFlags marks a track no detection
  // has claimed.
  std::memset(det.idUsed, 0, static_cast<size_t>(pool));
  for (size_t j = 0; j < m; ++j) {
    det.matchFlags[j] = 0xFF;
    if (j < det.trackIds.size() && det.trackIds[j] < pool) det.idUsed[det.trackIds[j]] = 0xFF;
  }
  bool fromTop = false;
  for (size_t i = 0; i < n; ++i) {
    RectC& v = det.detBoxes[i];
    const Centre vc = CentreOf(v);
    int64_t inherited = -1;
    for (size_t j = 0; j < m; ++j) {
      if (det.matchFlags[j] != 0xFF) continue;
      const RectC& t = det.trackBoxes[j];
      // A track that passes the centre test is claimed even when the overlap is too small to
      // inherit; it then neither carries over nor passes on its id.
      if (!CentresInside(t, CentreOf(t), v, vc)) continue;
      det.matchFlags[j] = 0;
      RectC inter{};
      float overSmaller = 0.0f, overLarger = 0.0f;
      OverLap(t, v, inter, overSmaller, overLarger);
      // The box blends 20 percent track with 80 percent detection, truncated: 100 and 110 give
      // 108. Each qualifying track blends again, and the last one's id wins.
      if (!(overLarger > kInheritShare)) continue;
      inherited = static_cast<int64_t>(j);
      if (j < det.trackClasses.size()) det.detClasses[i] = det.trackClasses[j];
      v.x = (2 * t.x + 8 * v.x) / 10;
      v.y = (2 * t.y + 8 * v.y) / 10;
      v.width = (2 * t.width + 8 * v.width) / 10;
      v.height = (2 * t.height + 8 * v.height) / 10;
    }
    if (inherited >= 0) {
      det.detIds.push_back(det.trackIds[static_cast<size_t>(inherited)]);
      continue;
    }
    // New ids: the lowest and the highest unused in turn; the highest gives
    // way to the lowest where it would pass the id limit.
    int64_t lowest = -1, highest = -1;
    // Example: pool 5 with ids 0 and 2 used gives the new detections 1, then 4, then 3.
    for (int64_t k = 0; k < pool && lowest < 0; ++k)
      if (!det.idUsed[k]) lowest = k;
    for (int64_t k = pool - 1; k >= 0 && highest < 0; --k)
      if (!det.idUsed[k]) highest = k;
    int64_t id = fromTop ? highest : lowest;
    if (id > kMaxTrackId) id = lowest;
    fromTop = !fromTop;
    if (id < 0) id = 0;  // the pool always has a free id; kept for safety
    det.idUsed[id] = 0xFF;
    det.detMaxId = std::max<uint16_t>(det.detMaxId, static_cast<uint16_t>(id));
    det.detIds.push_back(static_cast<uint16_t>(id));
  }
  // Unclaimed tracks join the detections with their class and id, so a vehicle the detector missed
  // is still searched for.
  for (size_t j = 0; j < m; ++j) {
    if (det.matchFlags[j] != 0xFF) continue;
    det.detBoxes.push_back(det.trackBoxes[j]);
    det.detClasses.push_back(j < det.trackClasses.size() ? det.trackClasses[j] : 0);
    det.detIds.push_back(j < det.trackIds.size() ? det.trackIds[j] : 0);
  }
}

void AdjustDnBoxes(const uint8_t* image, SizeC size, std::vector<RectC>& boxes,
                   int32_t* rowScores) {
  if (boxes.empty() || !image || !rowScores) return;
  const int32_t W = size.width, H = size.height;
  for (RectC& b : boxes) {
    if (b.width <= kMinShadowWidth) continue;
    const int32_t bottom = b.y + b.height;
    // The band runs from 0.3 of the smaller side above the bottom to 0.05 below it, or 0.1 below
    // when height is at least 27/24 of width.
    const float s = static_cast<float>(std::min(b.height, b.width));
    const int32_t r0 = TargetToInt32(static_cast<float>(bottom) - s * 0.3f);
    const float below = 24 * b.height < 27 * b.width ? 0.05f : 0.1f;
    const int32_t r1 = TargetToInt32(static_cast<float>(bottom) + s * below);
    // The band needs a row above and below each scored row.
    if (r1 > H - 2 || r0 < 1 || r1 < r0) continue;
    const int32_t rows = r1 - r0 + 1;
    // Within each 8-column block, bands over 40 rows score every second column and bands over 80
    // rows every fourth; leftover columns are all scored.
    const int32_t q = rows <= 40 ? 1 : rows <= 80 ? 2 : 4;
    const int32_t c0 = std::max(0, b.x + b.width / 3);
    const int32_t c1 = std::min(W - 1, b.x + 2 * b.width / 3);
    const int32_t k = c1 - c0 + 1;
    if (k < 1) continue;
    const int32_t fullBlocks = k / 8;
    int64_t total = 0;
    for (int32_t r = r0; r <= r1; ++r) {
      const uint8_t* up = image + static_cast<ptrdiff_t>(r - 1) * W;
      const uint8_t* row = up + W;
      const uint8_t* down = row + W;
      // Darkness times the contrast between the rows above and below, so a dark row with an edge
      // across it scores high.
      auto score = [&](int32_t c) {
        return (255 - row[c]) * std::abs(static_cast<int32_t>(up[c]) - down[c]);
      };
      int32_t sum = 0;
      for (int32_t blk = 0; blk < fullBlocks; ++blk)
        for (int32_t o = 0; o < 8; o += q) sum += score(c0 + blk * 8 + o);
      for (int32_t c = c0 + fullBlocks * 8; c <= c1; ++c) sum += score(c);
      rowScores[r - r0] = sum;
      total += sum;
    }
    const float mean = static_cast<float>(total) / static_cast<float>(rows);
    // Search up from r1, within the scored band.
    const int32_t last = r1 - b.height * 10 / 100;
    int32_t r = last - 1;
    for (int32_t c = r1; c >= std::max(r0, last); --c)
      if (static_cast<float>(rowScores[c - r0]) > mean) {
        r = c;
        break;
      }
    // Example: bottom 180 and r 175 give d 5: the top rises 5 and the height drops by 2. An r
    // below the bottom gives a negative d and moves the box down.
    const int32_t d = bottom - r;
    b.y -= d;
    b.height -= d / 2;
    if (b.y < 0) b.y = 0;
  }
}

void UpdateAfterTrack(CARDETECTOR& det) {
  det.detBoxes.clear();
  det.detClasses.clear();
  det.detIds.clear();
  det.detMaxId = 0;
  if (det.trackBoxes.empty()) return;
  CarryTracks(det);
}

// Levels other than 0, 1 and 2 do nothing. The source rectangle starts at the region corner times
// the level scale and takes the level's rows and cols, so the level must be sized first. The
// column table only grows.
void GetCarDetectFrame(CARDETECTOR& det, int32_t level) {
  const CARREGION* region;
  CARLEVEL* lv;
  switch (level) {
    case 0: region = &det.region0; lv = &det.level0; break;
    case 1: region = &det.region1; lv = &det.level1; break;
    case 2: region = &det.region2; lv = &det.level2; break;
    default: return;
  }
  const RectC src{TargetToInt32(static_cast<float>(region->left) * lv->scale),
                  TargetToInt32(static_cast<float>(region->top) * lv->scale), lv->cols, lv->rows};
  if (det.colTableSize < lv->cols) {
    FreeNull(det.colTable);
    det.colTable = static_cast<uint16_t*>(AdasMalloc(2 * static_cast<size_t>(lv->cols)));
    det.colTableSize = det.colTable ? lv->cols : 0;
  }
  if (lv->buffer && det.image && det.colTable)
    GetRoiImg(lv->buffer, det.image, det.height, det.width, src, lv->scale, det.colTable);
}
