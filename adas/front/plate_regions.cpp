/*
 * Chooses each frame's plate search region and cuts its image. InitialPlateDetector copies car,
 * plate, lane and guide data from WARN and LINEPAIR, derives front flags from the history records,
 * and rescales to full resolution when fullScaled is set. DefineRoi then sets the rows, the
 * columns, and a close-car override. The rows come from a band that may follow close cars' rows,
 * sweep downward, or be held on recent plates for eight of every nine cycles. The columns are
 * centred between the lane's vanish point and feet, or around the front plate. An invalid region
 * falls back to the previous one. GetPlateDetectFrame then grows the buffers and cuts the region's
 * image.
 */
#include "plate_regions.h"

#include <algorithm>

#include "adas_alloc.h"
#include "geometry.h"
#include "target_math.h"

namespace {

constexpr float kNearDistM = 10.0f;
// Row margins are given for a 540-row reference frame.
constexpr int32_t kRefRows = 540;
// Differences between edges must reach 16 rows and 41 columns.
constexpr int32_t kMinRows = 16, kMinCols = 41;
constexpr int32_t kPhases = 9;

// Halves toward minus infinity: 3 gives 1 and -3 gives -2.
int32_t FloorHalf(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

int32_t ToFull(int32_t v, float scale) {
  return TargetToInt32(static_cast<float>(v) * scale);
}

RectC ToFull(RectC r, float scale) {
  return RectC{ToFull(r.x, scale), ToFull(r.y, scale), ToFull(r.width, scale),
               ToFull(r.height, scale)};
}

// Front flag of each listed track from the history record of its id.
void FrontFlags(std::vector<uint8_t>& out, size_t count, const std::vector<uint16_t>& ids,
                const std::vector<CARDISTTIMG>& rings) {
  out.clear();
  for (size_t k = 0; k < count; ++k) {
    // A missing id becomes SIZE_MAX, which never indexes a record, so the flag is 0.
    const size_t id = k < ids.size() ? ids[k] : SIZE_MAX;
    out.push_back(id < rings.size() ? rings[id].nearest : 0);
  }
}

// Every edge must lie strictly inside the frame, off rows 0 and H-1 and off columns 0 and W-1.
bool RegionValid(int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t H, int32_t W) {
  return top > 0 && top < H - 1 && bottom > 0 && bottom < H - 1 && bottom - top >= kMinRows &&
         left > 0 && left < W - 1 && right > 0 && right < W - 1 && right - left >= kMinCols;
}

// Car row samples from the car ahead when it is closer than 10 m.
void CarRows(PLATEDETECTOR& p, int32_t& top, int32_t& bottom) {
  // At 10·fps samples the sum is divided by 10 and the count reset to fps. This keeps the mean but
  // weights older samples less, e.g. with fps 30, 300 samples become 30.
  const uint32_t rescaleAt = 10u * static_cast<uint32_t>(p.fps);
  for (size_t i = 0; i < p.carBoxes.size(); ++i) {
    if (i >= p.carNearest.size() || i >= p.carDists.size()) break;
    // Written as a negation so a NaN distance is skipped.
    if (p.carNearest[i] == 0 || !(p.carDists[i] < kNearDistM)) continue;
    const RectC& b = p.carBoxes[i];
    // The sample row is the box bottom minus 0.8 of its width, e.g. y 200, height 100, width 100
    // gives row 220.
    const int32_t sample = std::max(0, b.y + b.height - b.width * 4 / 5);
    p.rowSum += static_cast<uint32_t>(sample);
    p.rowCount += 1;
    p.rowSeen = 0xFF;
    if (p.rowCount == rescaleAt) {
      p.rowSum /= 10;
      p.rowCount = static_cast<uint32_t>(p.fps);
    }
  }
  // rowSeen stays set, so the last average keeps steering the band even on frames with no close
  // car.
  if (p.rowSeen && p.rowCount != 0) {
    const uint32_t H = static_cast<uint32_t>(p.fullHeight);
    p.rowTop = p.rowSum / p.rowCount;
    // The band is 30 rows per 540 rows of frame, e.g. 60 rows for H 1080.
    p.rowBottom = std::min(H - 1, p.rowTop + H * 30 / kRefRows);
    top = static_cast<int32_t>(p.rowTop);
    bottom = static_cast<int32_t>(p.rowBottom);
  }
}

// Row span of the tracked plates and the column span around the plate ahead.
void PlateRows(PLATEDETECTOR& p) {
  const int32_t H = p.fullHeight, W = p.fullWidth;
  if (p.plateBoxes.empty()) {
    // With no plates, the hold counts down and stops at -1.
    if (p.plateHold > -1) p.plateHold -= 1;
    return;
  }
  // Starts inverted so the loop's min and max take the tracked plates' extent.
  p.plateTop = H - 1;
  p.plateBottom = 0;
  for (size_t j = 0; j < p.plateBoxes.size(); ++j) {
    const RectC& b = p.plateBoxes[j];
    p.plateTop = std::min(p.plateTop, b.y);
    p.plateBottom = std::max(p.plateBottom, b.y + b.height);
    p.plateCount += 1;
    p.plateSeen = 0xFF;
    if (p.plateCount == 10 * p.fps) p.plateCount = p.fps;
    // Plate rows and columns are held for two seconds of frames after the last plate.
    p.plateHold = 2 * p.fps;
    if (j < p.plateNearest.size() && p.plateNearest[j] != 0) {
      const int32_t c = b.x + b.width / 2;
      // Columns span four plate heights either side of the front plate's centre. Only the right
      // edge is clipped here.
      p.plateLeft = c - 4 * b.height;
      p.plateRight = std::min(W - 1, c + 4 * b.height);
    }
  }
  // Widens the rows by 15 per 540 rows of frame on each side.
  p.plateTop -= H * 15 / kRefRows;
  p.plateBottom = std::min(H - 1, p.plateBottom + H * 15 / kRefRows);
}

}  // namespace

void InitialPlateDetector(PLATEDETECTOR& plate, LINEPAIR& lane, CARDETECTOR& cars, WARN& warn,
                          uint8_t* image) {
  plate.fps = warn.fps;
  plate.nearClose = warn.nearClose;
  plate.nearCloseCopy = cars.nearCloseCopy;
  plate.fullImage = image;
  FrontFlags(plate.carNearest, warn.carBoxes.size(), warn.carIds, warn.carRings);
  FrontFlags(plate.plateNearest, warn.plateBoxes.size(), warn.plateIds, warn.plateRings);
  plate.carDists = warn.carDists;
  plate.plateTypes = warn.plateTypes;
  plate.carBoxes = warn.carBoxes;
  plate.plateBoxes = warn.plateBoxes;
  plate.nearBox = warn.nearBox;
  plate.guideVanish = warn.guideL[0];
  plate.guideLeft = warn.guideL[1];
  plate.guideRight = warn.guideR[1];
  plate.roiBottom = lane.roiBottom;
  // Without full scaling, the copied boxes and points are used as they are.
  if (!plate.fullScaled) return;
  const float s = plate.fullScale;
  for (RectC& r : plate.carBoxes) r = ToFull(r, s);
  for (RectC& r : plate.plateBoxes) r = ToFull(r, s);
  plate.nearBox = ToFull(plate.nearBox, s);
  plate.roiBottom = ToFull(plate.roiBottom, s);
  for (PointfC* pt : {&plate.guideVanish, &plate.guideLeft, &plate.guideRight}) {
    pt->x *= s;
    pt->y *= s;
  }
}

void DefineRoi(PLATEDETECTOR& p) {
  const int32_t W = p.fullWidth, H = p.fullHeight;
  // The default band is 50% to 65% of the height, with columns W/10 either side of the centre.
  int32_t bandTop = H * 50 / 100, bandBottom = H * 65 / 100;
  const int32_t half = W / 2, dx = W / 10;
  // Seeds both previous regions so the first invalid region has something to fall back on.
  if (p.firstFrame) {
    const int32_t def[4] = {bandTop, bandBottom, half - dx, half + dx};
    std::copy(def, def + 4, p.detPrev);
    std::copy(def, def + 4, p.trackPrev);
  }

  // Column centre between the lane's apex and the middle of its feet.
  const int32_t b = FloorHalf(TargetToInt32(p.guideLeft.x + p.guideRight.x));
  // Example for W 1280: guide feet at x 100 and 500 give b 300, and vanish x 360 gives cx 330.
  // That lies strictly between 320 and 960, so it is kept.
  int32_t cx = FloorHalf(TargetToInt32(p.guideVanish.x + static_cast<float>(b)));
  if (!(W / 4 < cx && cx < 3 * W / 4)) cx = half;
  int32_t left = std::max(0, cx - dx), right = std::min(W - 1, cx + dx);

  // Close cars may replace the default band rows.
  CarRows(p, bandTop, bandBottom);
  PlateRows(p);

  // Eight of every nine cycles hold the plate rows while plates are fresh.
  if (p.plateSeen && p.plateHold > 0) {
    // sweepCount cycles 0 to 8 only while plates are fresh. Otherwise it stays 0 and every cycle
    // sweeps.
    if (++p.sweepCount >= kPhases) p.sweepCount = 0;
  } else {
    p.sweepCount = 0;
  }
  int32_t top, bottom;
  if (p.sweepCount == 0) {
    // Each sweep cycle moves a step-tall window down by a quarter step, e.g. H 540 gives a 50-row
    // window moving 12 rows. It restarts at the band when it leaves the band top or passes
    // roiBottom.
    const int32_t step = H * 50 / kRefRows;
    p.sweepTop += step / 4;
    p.sweepBottom = p.sweepTop + step;
    if (p.sweepTop < bandTop || p.sweepBottom > p.roiBottom) {
      p.sweepTop = bandTop;
      p.sweepBottom = bandBottom;
    }
    top = p.sweepTop;
    bottom = p.sweepBottom;
  } else {
    top = p.plateTop;
    bottom = p.plateBottom;
  }
  if (p.plateHold > 0) {
    left = p.plateLeft;
    right = p.plateRight;
  }
  p.detOn = 0xFF;

  // A close car: the plate band of a square of its width on its bottom edge.
  if (p.nearClose && p.nearCloseCopy) {
    const RectC& c = p.nearBox;
    const int32_t base = c.y + c.height - c.width;
    top = base + c.width * 25 / 100;
    bottom = base + c.width * 85 / 100;
    left = c.x + c.width * 20 / 100;
    right = c.x + c.width * 80 / 100;
  }

  // A region that fails the checks reuses the last accepted detection region.
  if (RegionValid(top, bottom, left, right, H, W)) {
    p.detTop = top;
    p.detBottom = bottom;
    p.detLeft = left;
    p.detRight = right;
  } else {
    p.detTop = p.detPrev[0];
    p.detBottom = p.detPrev[1];
    p.detLeft = p.detPrev[2];
    p.detRight = p.detPrev[3];
  }
  // With scale 1 the image is the region's inclusive size.
  p.detScale = 1.0f;
  p.detRows = TargetToInt32(1.0f * static_cast<float>(p.detBottom - p.detTop + 1));
  p.detCols = TargetToInt32(1.0f * static_cast<float>(p.detRight - p.detLeft + 1));

  // The second slot keeps the unchecked region and stays off.
  p.trackOn = 0;
  p.trackTop = top;
  p.trackBottom = bottom;
  p.trackLeft = left;
  p.trackRight = right;

  const int32_t det[4] = {p.detTop, p.detBottom, p.detLeft, p.detRight};
  const int32_t trk[4] = {top, bottom, left, right};
  // detPrev keeps only the accepted region; trackPrev keeps the unchecked one.
  std::copy(det, det + 4, p.detPrev);
  std::copy(trk, trk + 4, p.trackPrev);
}

// Grows the region buffer and column table, then cuts a region of cols by rows at the scaled
// corner from the full frame.
void GetPlateDetectFrame(uint8_t* frame, PLATEDETECTOR& p, int32_t which) {
  if (which != 0 && which != 1) return;
  const bool det = which == 1;
  const float s = det ? p.detScale : p.trackScale;
  const int32_t rows = det ? p.detRows : p.trackRows;
  const int32_t cols = det ? p.detCols : p.trackCols;
  const int32_t top = det ? p.detTop : p.trackTop;
  const int32_t left = det ? p.detLeft : p.trackLeft;
  uint8_t*& image = det ? p.detImage : p.trackImage;
  int32_t& capacity = det ? p.detImageSize : p.trackImageSize;

  const int64_t need = int64_t{rows} * cols;
  // Sized in 64 bits. A failed allocation leaves capacity 0, and the cut below is skipped.
  if (need > capacity) {
    FreeNull(image);
    image = static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(need)));
    capacity = image ? static_cast<int32_t>(need) : 0;
  }
  if (p.colTableSize < cols) {
    FreeNull(p.colTable);
    p.colTable = static_cast<uint16_t*>(AdasMalloc(2 * static_cast<size_t>(cols)));
    p.colTableSize = p.colTable ? cols : 0;
  }
  if (image && frame && p.colTable)
    GetRoiImg(image, frame, p.fullHeight, p.fullWidth,
              RectC{TargetToInt32(static_cast<float>(left) * s),
                    TargetToInt32(static_cast<float>(top) * s), cols, rows},
              s, p.colTable);
}
