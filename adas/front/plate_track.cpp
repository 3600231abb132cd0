/*
 * Follows plates from frame to frame and reports them, with their implied car boxes, to WARN.
 * UpdateBeforePlateTrack merges new detections with last frame's tracks: it gives ids, blends
 * matched boxes toward the track, and carries unclaimed tracks on. Each resulting plate is
 * searched again in a padded box, with cascades tried in the order its type gives, and the hits
 * are averaged into one plate box. A car box is derived from the plate width, and a plate whose
 * car duplicates one already accepted in this call is dropped. The survivors become the tracked
 * lists, which UpdateAfterPlateTrack copies back into the detection lists for the next frame.
 */
#include "plate_track.h"

#include <algorithm>
#include <cstring>

#include "adas_alloc.h"
#include "geometry.h"
#include "haar_scan.h"
#include "mat_c.h"
#include "plate_detect.h"
#include "target_math.h"

namespace {

constexpr int32_t kPlateModels = 3;
constexpr int32_t kTrackStages = 14;
constexpr int32_t kRefRows = 540;
// Vehicle and plate widths in millimetres.
constexpr int32_t kCarWidthMm = 1600, kPlateWidthMm = 440;
// Overlap shares here are taken of the larger box.
constexpr float kSameCarShare = 0.5f;
constexpr float kSamePlateShare = 0.5f;

struct Centre {
  int32_t x, y;
};
// The centre uses integer halves of width and height.
Centre CentreOf(const RectC& r) { return Centre{r.x + r.width / 2, r.y + r.height / 2}; }

// Along each axis the centre of one box lies strictly inside the other.
bool CentresInside(const RectC& a, Centre ac, const RectC& b, Centre bc) {
  const bool rows = (a.y < bc.y && bc.y < a.y + a.height) || (b.y < ac.y && ac.y < b.y + b.height);
  const bool cols = (a.x < bc.x && bc.x < a.x + a.width) || (b.x < ac.x && ac.x < b.x + b.width);
  return rows && cols;
}

// The inverse of full-resolution scaling: divides each field by scale.
RectC ToProcessed(RectC r, float scale) {
  auto f = [scale](int32_t v) { return TargetToInt32(static_cast<float>(v) / scale); };
  return RectC{f(r.x), f(r.y), f(r.width), f(r.height)};
}

// The search box around a plate, kept one pixel inside the frame.
RectC SearchBox(const RectC& P, int32_t W, int32_t H) {
  // Example: plate {100, 200, 80, 24} with H 540 gives mx 20 and my max(8, 10) = 10, so R is {80,
  // 190, 120, 44}.
  const int32_t mx = P.width / 4;
  const int32_t my = std::max(P.height / 3, H * 10 / kRefRows);
  RectC R;
  R.x = std::max(1, P.x - mx);
  R.width = P.width + 2 * mx;
  if (R.x + R.width > W - 2) R.width = W - R.x - 2;
  R.y = std::max(1, P.y - my);
  R.height = P.height + 2 * my;
  if (R.y + R.height > H - 2) R.height = H - R.y - 2;
  return R;
}

// A square of the vehicle's width whose bottom lies 0.3 of it below the
// plate's centre.
RectC CarBox(const RectC& N, Centre c, int32_t W, int32_t H) {
  // Scales the plate width by 1600/440 to a car width. Example: plate width 44 gives 160, and a
  // plate centre at row 300 puts the car top at 188 and its bottom at 348.
  const int32_t carW = N.width * kCarWidthMm / kPlateWidthMm;
  RectC C;
  C.y = std::max(0, c.y + carW * 3 / 10 - carW);
  C.height = carW;
  if (C.y + C.height > H - 1) C.height = H - 1 - C.y;
  C.x = std::max(0, c.x - carW / 2);
  C.width = carW;
  if (C.x + C.width > W - 1) C.width = W - 1 - C.x;
  return C;
}

// Compares only with car boxes already accepted in this call, and only shown ones. A duplicate
// needs the centre test and more than half of the larger box overlapped.
bool DuplicateCar(const PLATEDETECTOR& p, const RectC& C, Centre plateCentre) {
  for (size_t j = 0; j < p.trackedCarBoxes.size(); ++j) {
    if (j >= p.trackedShow.size() || p.trackedShow[j] == 0) continue;
    const RectC& Q = p.trackedCarBoxes[j];
    if (!CentresInside(C, plateCentre, Q, CentreOf(Q))) continue;
    RectC inter{};
    float overSmaller = 0.0f, overLarger = 0.0f;
    OverLap(C, Q, inter, overSmaller, overLarger);
    if (overLarger > kSameCarShare) return true;
  }
  return false;
}

// Ids when the association buffers cannot be had: fresh ones in order.
void FreshIds(PLATEDETECTOR& p) {
  p.detIds.clear();
  p.detMaxId = p.trackedMaxId;
  for (size_t i = 0; i < p.detBoxes.size(); ++i) {
    // Ids continue after trackedMaxId, e.g. max 5 and three boxes give 6, 7 and 8.
    const uint16_t id = static_cast<uint16_t>(p.trackedMaxId + 1 + i);
    p.detIds.push_back(id);
    p.detMaxId = std::max(p.detMaxId, id);
  }
}

}  // namespace

void PlateTrackImport(PLATEDETECTOR& p, WARN& warn) {
  const int32_t W = p.fullWidth, H = p.fullHeight;
  // Must run before the tracked lists are cleared, since it reads them.
  UpdateBeforePlateTrack(p);
  p.trackedMaxId = 0;
  p.trackedPlates.clear();
  p.trackedTypes.clear();
  p.trackedIds.clear();
  p.trackedShow.clear();
  p.trackedCarBoxes.clear();
  p.trackedBoxes2.clear();

  for (size_t i = 0; i < p.detBoxes.size(); ++i) {
    const RectC P = p.detBoxes[i];
    const uint8_t t = i < p.detFlags.size() ? p.detFlags[i] : 0;
    const RectC R = SearchBox(P, W, H);
    p.trackHits.clear();
    // The returned type is always the plate's incoming flag t.
    const uint8_t model = PlateDetectTrack(p.trackHits, p.fullImage, P, R, t, p);
    // A plate with no hit in its search box is dropped from tracking.
    if (p.trackHits.empty()) continue;

    // Averages the edges of all hits, summed in 64 bits. Hits are relative to the search box, so
    // its corner is added afterward.
    int64_t top = 0, bottom = 0, left = 0, right = 0;
    for (const RectC& r : p.trackHits) {
      top += r.y;
      bottom += r.y + r.height;
      left += r.x;
      right += r.x + r.width;
    }
    const int64_t n = static_cast<int64_t>(p.trackHits.size());
    const int32_t nt = static_cast<int32_t>(top / n) + R.y;
    const int32_t nb = static_cast<int32_t>(bottom / n) + R.y;
    const int32_t nl = static_cast<int32_t>(left / n) + R.x;
    const int32_t nr = static_cast<int32_t>(right / n) + R.x;
    const RectC N{nl, nt, nr - nl, nb - nt};
    const Centre c = CentreOf(N);
    const RectC C = CarBox(N, c, W, H);
    if (DuplicateCar(p, C, c)) continue;

    // A plate without an id gets 0.
    const uint16_t id = i < p.detIds.size() ? p.detIds[i] : 0;
    p.trackedPlates.push_back(N);
    p.trackedTypes.push_back(model);
    p.trackedIds.push_back(id);
    p.trackedCarBoxes.push_back(C);
    p.trackedBoxes2.push_back(N);
    p.trackedShow.push_back(0xFF);
    p.trackedMaxId = std::max(p.trackedMaxId, id);
  }
  // Copies the new tracks into the detection lists for the next frame.
  UpdateAfterPlateTrack(p);

  warn.plateIds = p.trackedIds;
  warn.maxPlateId = p.trackedMaxId;
  warn.plateShow = p.trackedShow;
  warn.plateTypes = p.trackedTypes;
  warn.plateBoxes = p.trackedPlates;
  warn.plateCarBoxes = p.trackedCarBoxes;
  // Reported boxes go back to processed resolution by dividing by fullScale.
  if (p.fullScaled) {
    for (RectC& r : warn.plateBoxes) r = ToProcessed(r, p.fullScale);
    for (RectC& r : warn.plateCarBoxes) r = ToProcessed(r, p.fullScale);
  }
}

uint8_t PlateDetectTrack(std::vector<RectC>& hits, uint8_t* image, RectC P, RectC R, uint8_t t,
                         PLATEDETECTOR& p) {
  hits.clear();
  const SizeC size{p.fullWidth, p.fullHeight};
  const float ratio = PlateRatio(P.height);
  auto f = [ratio](int32_t v) { return TargetToInt32(static_cast<float>(v) * ratio); };
  const RectC S{f(R.x), f(R.y), f(R.width), f(R.height)};

  // An empty search box needs no buffer, and it returns t without scanning.
  const int64_t need = S.width > 0 && S.height > 0 ? int64_t{S.width} * S.height : 0;
  if (need > p.trackRoiBufSize) {
    FreeNull(p.trackRoiBuf);
    p.trackRoiBuf = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(need)));
    p.trackRoiBufSize = p.trackRoiBuf ? static_cast<int32_t>(need) : 0;
  }
  if (S.width > p.trackColTableSize) {
    FreeNull(p.trackColTable);
    p.trackColTable = static_cast<uint16_t*>(AdasMalloc(2 * static_cast<size_t>(S.width)));
    p.trackColTableSize = p.trackColTable ? S.width : 0;
  }
  // Only a window cut in this call is scanned, never a stale one.
  if (!p.trackRoiBuf || !image || !p.trackColTable || need == 0) return t;
  GetRoiImg(p.trackRoiBuf, image, p.fullHeight, p.fullWidth, S, ratio, p.trackColTable);

  const uint8_t* order = PlateModelOrder(t);
  // Only the first model tried gets flag 1, and the search stops at the first model with hits.
  for (int k = 0; k < kPlateModels; ++k) {
    if (SecondPlateTrackDetect(hits, size, p.trackRoiBuf, P, S, ratio, p.trackCascades[order[k]],
                               k == 0 ? 1 : 0, kTrackStages) > 0)
      break;
  }
  return t;
}

int32_t SecondPlateTrackDetect(std::vector<RectC>& hits, SizeC size, uint8_t* patch, RectC P,
                               RectC S, float ratio, HaarClassifierCascade* cascade,
                               int32_t first, int32_t maxStages) {
  // Without a cascade, hits are left untouched and counted.
  if (!cascade) return static_cast<int32_t>(hits.size());
  const int32_t cw = cascade->origWindow.width, ch = cascade->origWindow.height;
  // Windows span 0.9 to 1.15 of the plate width. Example: a 100-wide plate and a 40×12 model at
  // ratio 1 give a minimum of 90×27 and a maximum of 115×34.
  const int32_t minW = P.width * 90 / 100, maxW = P.width * 115 / 100;
  const int32_t maxH = ch * maxW / cw;
  SizeC minSize;
  minSize.width = std::max(TargetToInt32(static_cast<float>(minW) * ratio), cw);
  minSize.height = minSize.width * ch / cw;
  // The maximum stays unscaled.
  const SizeC maxSize{maxW, maxH};

  MatC* header = CreateMatHeaderC(S.height, S.width, kMat8U);
  if (header) {
    header->data = patch;
    if (patch)
      HaarDetectObjectsForROC(hits, header, plateHaarMemT, cascade, 1.1f, minSize, maxSize, 0, 0,
                              first, 0, maxStages);
  }
  // Hits are only unscaled and clipped; the search-box offset is added by the caller.
  for (RectC& r : hits) {
    const int32_t x = std::max(0, TargetToInt32(static_cast<float>(r.x) / ratio));
    const int32_t y = std::max(0, TargetToInt32(static_cast<float>(r.y) / ratio));
    r.width = std::min(TargetToInt32(static_cast<float>(r.width) / ratio), size.width - x);
    r.height = std::min(TargetToInt32(static_cast<float>(r.height) / ratio), size.height - y);
    r.x = x;
    r.y = y;
  }
  ReleaseMatC(&header);
  return static_cast<int32_t>(hits.size());
}

void UpdateBeforePlateTrack(PLATEDETECTOR& p) {
  const size_t n = p.detBoxes.size(), m = p.trackedPlates.size();
  // With no new detections, last frame's tracks become the detections with their ids. With
  // neither, everything stays empty.
  if (n == 0) {
    if (m > 0) {
      p.detBoxes = p.trackedPlates;
      p.detFlags = p.trackedTypes;
      p.detIds = p.trackedIds;
      p.detMaxId = p.trackedMaxId;
    }
    return;
  }
  p.detIds.clear();
  // Missing type flags are padded with 0 so every detection has one.
  p.detFlags.resize(n, 0);
  if (m == 0) {
    // Fresh start: a single plate alternates ids 1 and 0 between starts.
    if (n == 1) {
      // idToggle alternates, so successive lone-plate starts get ids 1, 0, 1, and so on.
      const uint16_t id = p.idToggle == 0 ? 1 : 0;
      p.idToggle = p.idToggle == 0 ? 1 : 0;
      p.detIds.push_back(id);
      p.detMaxId = id;
    } else {
      for (size_t i = 0; i < n; ++i) p.detIds.push_back(static_cast<uint16_t>(i));
      p.detMaxId = static_cast<uint16_t>(n - 1);
    }
    return;
  }
  p.detMaxId = p.trackedMaxId;
  // Ids range over [0, pool). With at least n ids above trackedMaxId unused, every new detection
  // finds a free id.
  const int64_t pool = int64_t{p.trackedMaxId} + static_cast<int64_t>(n) + 1;
  if (static_cast<int64_t>(m) > p.matchFlagsSize) {
    FreeNull(p.matchFlags);
    p.matchFlags = static_cast<uint8_t*>(AdasMalloc(m));
    p.matchFlagsSize = p.matchFlags ? static_cast<int32_t>(m) : 0;
  }
  if (pool > p.idUsedSize) {
    FreeNull(p.idUsed);
    p.idUsed = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(pool)));
    p.idUsedSize = p.idUsed ? static_cast<int32_t>(pool) : 0;
  }
  // Without the flag or id buffers, association is skipped and every detection gets a fresh id.
  if (!p.matchFlags || !p.idUsed) {
    FreshIds(p);
    return;
  }
  std::memset(p.idUsed, 0, static_cast<size_t>(pool));
  for (size_t j = 0; j < m; ++j) {
    // 0xFF marks a track as unclaimed and 0 as claimed. The ids of existing tracks are marked
    // used.
    p.matchFlags[j] = 0xFF;
    if (j < p.trackedIds.size() && p.trackedIds[j] < pool) p.idUsed[p.trackedIds[j]] = 0xFF;
  }
  bool fromTop = false;
  for (size_t i = 0; i < n; ++i) {
    const RectC F = p.detBoxes[i];
    const Centre fc = CentreOf(F);
    int64_t matched = -1;
    // Every unclaimed track whose centre test passes is claimed. The last one that overlaps enough
    // sets the id and type, and each overlap blends the box.
    for (size_t j = 0; j < m; ++j) {
      if (p.matchFlags[j] == 0) continue;
      const RectC& T = p.trackedPlates[j];
      if (!CentresInside(F, fc, T, CentreOf(T))) continue;
      // Claimed whatever the overlap: a track that overlaps too little is
      // neither matched nor carried on, and the plate takes a new id.
      p.matchFlags[j] = 0;
      RectC inter{};
      float overSmaller = 0.0f, overLarger = 0.0f;
      OverLap(T, F, inter, overSmaller, overLarger);
      if (!(overLarger > kSamePlateShare)) continue;
      matched = static_cast<int64_t>(j);
      if (j < p.trackedTypes.size()) p.detFlags[i] = p.trackedTypes[j];
      RectC& s = p.detBoxes[i];
      // Blends 80% track and 20% detection, e.g. track x 100 and detection x 110 give 102.
      s.x = (8 * T.x + 2 * s.x) / 10;
      s.y = (8 * T.y + 2 * s.y) / 10;
      s.width = (8 * T.width + 2 * s.width) / 10;
      s.height = (8 * T.height + 2 * s.height) / 10;
    }
    if (matched >= 0) {
      p.detIds.push_back(p.trackedIds[static_cast<size_t>(matched)]);
      continue;
    }
    // New plates take the lowest and the highest free id in turn.
    const bool down = fromTop;
    fromTop = !fromTop;
    for (int64_t k = 0; k < pool; ++k) {
      const int64_t id = down ? pool - 1 - k : k;
      if (p.idUsed[id]) continue;
      p.idUsed[id] = 0xFF;
      p.detMaxId = std::max<uint16_t>(p.detMaxId, static_cast<uint16_t>(id));
      p.detIds.push_back(static_cast<uint16_t>(id));
      break;
    }
  }
  // Tracks that no new detection claimed go on.
  for (size_t j = 0; j < m; ++j) {
    if (p.matchFlags[j] == 0) continue;
    p.detBoxes.push_back(p.trackedPlates[j]);
    p.detFlags.push_back(j < p.trackedTypes.size() ? p.trackedTypes[j] : 0);
    p.detIds.push_back(j < p.trackedIds.size() ? p.trackedIds[j] : 0);
  }
}

// Resets detMaxId and the detection lists, then refills them from the tracked plates, if any.
void UpdateAfterPlateTrack(PLATEDETECTOR& p) {
  p.detBoxes.clear();
  p.detFlags.clear();
  p.detIds.clear();
  p.detMaxId = 0;
  if (p.trackedPlates.empty()) return;
  p.detBoxes = p.trackedPlates;
  p.detFlags = p.trackedTypes;
  p.detIds = p.trackedIds;
  p.detMaxId = p.trackedMaxId;
}
