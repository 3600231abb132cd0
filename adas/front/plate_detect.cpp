/*
 * Finds licence plates in two stages over image regions prepared beforehand. The first stage picks
 * a model by rotating cascadeIndex, or uses the type of a single tracked plate, and scans the
 * region images with 10 stages. It maps the hits to full-frame boxes, groups them, and tags each
 * with that model. The second stage takes each candidate that covers enough of the detection
 * region and cuts a padded patch rescaled by PlateRatio. It tries the three cascades in an order
 * led by the candidate's model and stops at the first that yields grouped plates. Results collect
 * in detBoxes and detFlags.
 */
#include "plate_detect.h"

#include <algorithm>

#include "adas_alloc.h"
#include "geometry.h"
#include "haar_scan.h"
#include "mat_c.h"
#include "rect_group.h"
#include "target_math.h"

namespace {

constexpr int32_t kPlateModels = 3;
constexpr int32_t kFirstStages = 10, kSecondStages = 18;
constexpr int32_t kGroupMin = 2;
// The single-precision 0.2, widened.
constexpr double kGroupEps = static_cast<double>(0.2f);
// The candidate must cover more than a quarter of its own area inside the region. Patches must be
// at least 15 rows by 40 columns, and margins are given for a 540-row frame.
constexpr float kMinRegionShare = 0.25f;
constexpr int32_t kMinPatchRows = 15, kMinPatchCols = 40;
constexpr int32_t kRefRows = 540;

// Returns null for a model outside 0 to 2.
HaarClassifierCascade* ModelCascade(HaarClassifierCascade* const* set, int32_t model) {
  return model >= 0 && model < kPlateModels ? set[model] : nullptr;
}

// Grows an owned byte buffer; a failed allocation leaves it missing, size 0.
template <typename T>
void Grow(T*& buf, int32_t& size, int64_t need, size_t elem) {
  // The buffer only grows. Old contents are freed, not copied.
  if (need <= size) return;
  FreeNull(buf);
  buf = static_cast<T*>(AdasMalloc(static_cast<size_t>(need) * elem));
  size = buf ? static_cast<int32_t>(need) : 0;
}

}  // namespace

// The scale comes from the line through (25, 1) and (50, 0.5), capped at 1. Height 40 gives 0.7,
// or 28 rows. Height 60 gives 0.3, or 18 rows, which is raised to 25/60 so the plate keeps 25
// rows.
float PlateRatio(int32_t plateHeight) {
  const float p0[2] = {25.0f, 1.0f};
  const float p1[2] = {50.0f, 0.5f};
  const float h = static_cast<float>(plateHeight);
  float ratio = PointOfLine(p0, p1, h);
  if (ratio >= 1.0f) {
    ratio = 1.0f;
  } else if (plateHeight > 25 && h * ratio < 25.0f) {
    ratio = 25.0f / h;
  }
  return ratio;
}

// Tries the given model first and then the others. A model of 3 or more gets {0, 0, 0}, so model 0
// is tried three times.
const uint8_t* PlateModelOrder(uint8_t model) {
  static const uint8_t kOrders[4][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {0, 0, 0}};
  return kOrders[model < kPlateModels ? model : 3];
}

void PlateDetectorImport(PLATEDETECTOR& plate) {
  FirstPlateDetect(plate);
  SecondPlateDetect(plate);
}

void FirstPlateDetect(PLATEDETECTOR& p) {
  p.candBoxes.clear();
  p.candFlags.clear();
  // Runs only when both close-car flags are set. Otherwise the candidate lists stay empty.
  if (!p.nearClose || !p.nearCloseCopy) return;
  int32_t model = p.cascadeIndex;
  // Scans with the index from before the advance, and the index cycles 0, 1, 2.
  p.cascadeIndex = p.cascadeIndex >= kPlateModels - 1 ? 0 : p.cascadeIndex + 1;
  // One tracked plate: keep scanning with the model that found it.
  if (p.plateBoxes.size() == 1 && !p.plateTypes.empty()) model = p.plateTypes[0];
  if (p.trackOn) FirstPlateDetectRun(p, model, 0, 255);
  if (p.detOn) FirstPlateDetectRun(p, model, 1, 255);
  if (p.candBoxes.empty()) return;
  groupRectangles(p.candBoxes, kGroupMin, kGroupEps, nullptr, nullptr);
  // Every grouped candidate carries the model that found it, which later leads the second stage's
  // model order.
  p.candFlags.assign(p.candBoxes.size(), static_cast<uint8_t>(model));
}

void FirstPlateDetectRun(PLATEDETECTOR& p, int32_t model, int32_t which, int32_t computeFeatures) {
  HaarClassifierCascade* cascade = ModelCascade(p.cascades, model);
  // which 0 selects the track region fields and which 1 the detection region fields.
  if (!cascade || (which != 0 && which != 1)) return;
  const bool det = which == 1;
  const int32_t top = det ? p.detTop : p.trackTop;
  const int32_t left = det ? p.detLeft : p.trackLeft;
  const int32_t rows = det ? p.detRows : p.trackRows;
  const int32_t cols = det ? p.detCols : p.trackCols;
  const float s = det ? p.detScale : p.trackScale;
  uint8_t* frame = det ? p.detImage : p.trackImage;

  p.rawHits.clear();
  if (!frame) return;
  MatC* header = CreateMatHeaderC(rows, cols, kMat8U);
  if (!header) return;
  header->data = frame;
  // The first stage uses the model window as its smallest size and the full frame as its largest.
  HaarDetectObjectsForROC(p.rawHits, header, plateHaarMemD, cascade, 1.2f, cascade->origWindow,
                          SizeC{p.fullWidth, p.fullHeight}, 0, which, computeFeatures, 0,
                          kFirstStages);
  // Maps each hit out of the scaled region image: divide by s, add the region corner, clip to the
  // frame.
  for (const RectC& r : p.rawHits) {
    const int32_t X = std::max(0, TargetToInt32(static_cast<float>(r.x) / s) + left);
    const int32_t Y = std::max(0, TargetToInt32(static_cast<float>(r.y) / s) + top);
    p.candBoxes.push_back(
        RectC{X, Y, std::min(TargetToInt32(static_cast<float>(r.width) / s), p.fullWidth - X),
              std::min(TargetToInt32(static_cast<float>(r.height) / s), p.fullHeight - Y)});
  }
  ReleaseMatC(&header);
}

void SecondPlateDetect(PLATEDETECTOR& p) {
  p.detBoxes.clear();
  p.detFlags.clear();
  const int32_t rows = p.detRows, cols = p.detCols;
  const uint8_t* frame = p.detImage;
  // The region bounds are inclusive, hence the +1.
  const RectC region{p.detLeft, p.detTop, p.detRight - p.detLeft + 1, p.detBottom - p.detTop + 1};
  for (size_t i = 0; i < p.candBoxes.size(); ++i) {
    const RectC C = p.candBoxes[i];
    const uint8_t t = i < p.candFlags.size() ? p.candFlags[i] : 0;
    RectC inter{};
    float overSmaller = 0.0f, overLarger = 0.0f;
    OverLap(C, region, inter, overSmaller, overLarger);
    // Written as a negation so a NaN share is also skipped.
    if (!(overSmaller > kMinRegionShare)) continue;
    const RectC P{inter.x - p.detLeft, inter.y - p.detTop, inter.width, inter.height};
    const float ratio = PlateRatio(P.height);

    // Minimum margin of 10 rows per 540 rows of the detection image, e.g. 2 for 108 rows.
    const int32_t m = rows * 10 / kRefRows;
    // Pads by a quarter of the width and a third of the height, at least m each. The box is kept 3
    // pixels inside the image.
    const int32_t mx = std::max(P.width / 4, m), my = std::max(P.height / 3, m);
    RectC B;
    B.x = std::max(0, P.x - mx);
    B.y = std::max(0, P.y - my);
    B.width = std::min(P.width + 2 * mx, cols - B.x - 3);
    B.height = std::min(P.height + 2 * my, rows - B.y - 3);
    RectC S;
    // S is the padded box B in the detection image scaled by ratio.
    S.x = std::max(0, TargetToInt32(static_cast<float>(B.x) * ratio));
    S.y = std::max(0, TargetToInt32(static_cast<float>(B.y) * ratio));
    S.width = std::min(TargetToInt32(static_cast<float>(B.width) * ratio), cols - S.x - 3);
    S.height = std::min(TargetToInt32(static_cast<float>(B.height) * ratio), rows - S.y - 3);
    if (S.height < kMinPatchRows || S.width < kMinPatchCols) continue;

    Grow(p.roiBuf, p.roiBufSize, int64_t{S.width} * S.height, 1);
    Grow(p.colTable, p.colTableSize, S.width, 2);
    // Only a patch cut in this call is verified, never a stale one.
    if (!p.roiBuf || !frame || !p.colTable) continue;
    GetRoiImg(p.roiBuf, frame, rows, cols, S, ratio, p.colTable);

    const uint8_t* order = PlateModelOrder(t);
    for (int k = 0; k < kPlateModels; ++k) {
      const uint8_t c = order[k];
      // Only the first model tried gets flag 1, and the first model that finds plates ends the
      // search.
      if (SecondPlateDetectRun(p.roiBuf, ratio, S, B, P, p, c, p.cascades[c], k == 0 ? 1 : 0) > 0)
        break;
    }
  }
}

// Windows run from 0.7 to 1.3 of the plate width, never below the model window, with heights
// keeping the model aspect. Example: a 100-wide plate, a 40×12 model and ratio 1 give a minimum of
// 70×21 and a maximum of 130×39.
int32_t SecondPlateDetectRun(uint8_t* patch, float ratio, RectC S, RectC B, RectC P,
                             PLATEDETECTOR& p, uint8_t model, HaarClassifierCascade* cascade,
                             int32_t first) {
  if (!cascade) return 0;
  // The patch origin in the full frame is the padded box corner plus the region corner.
  const int32_t ox = B.x + p.detLeft, oy = B.y + p.detTop;
  const int32_t cw = cascade->origWindow.width, ch = cascade->origWindow.height;
  const int32_t minW = std::max(cw, P.width * 7 / 10), minH = ch * minW / cw;
  const int32_t maxW = P.width * 13 / 10, maxH = ch * maxW / cw;
  const SizeC minSize{std::max(TargetToInt32(static_cast<float>(minW) * ratio), cw),
                      std::max(TargetToInt32(static_cast<float>(minH) * ratio), ch)};
  const SizeC maxSize{TargetToInt32(static_cast<float>(maxW) * ratio),
                      TargetToInt32(static_cast<float>(maxH) * ratio)};

  p.rawHits.clear();
  MatC* header = CreateMatHeaderC(S.height, S.width, kMat8U);
  if (!header) return 0;
  header->data = patch;
  if (patch)
    HaarDetectObjectsForROC(p.rawHits, header, plateHaarMemD, cascade, 1.2f, minSize, maxSize, 0,
                            1, first, 0, kSecondStages);
  // Converts hits in place from patch scale to clipped full-frame boxes before grouping.
  for (RectC& r : p.rawHits) {
    const int32_t X = std::max(0, TargetToInt32(static_cast<float>(r.x) / ratio) + ox);
    const int32_t Y = std::max(0, TargetToInt32(static_cast<float>(r.y) / ratio) + oy);
    r.width = std::min(TargetToInt32(static_cast<float>(r.width) / ratio), p.fullWidth - X);
    r.height = std::min(TargetToInt32(static_cast<float>(r.height) / ratio), p.fullHeight - Y);
    r.x = X;
    r.y = Y;
  }
  ReleaseMatC(&header);
  // The count after grouping decides whether the caller tries the next model.
  groupRectangles(p.rawHits, kGroupMin, kGroupEps, nullptr, nullptr);
  for (const RectC& r : p.rawHits) {
    p.detBoxes.push_back(r);
    p.detFlags.push_back(model);
  }
  return static_cast<int32_t>(p.rawHits.size());
}
