/*
 * Detects and tracks cars at night with an LBP cascade context held in CARDETECTOR. Each detect
 * call flips detectIndex between 0 and 1, which picks a label and a grouping threshold. It then
 * scans three pyramid levels, each filled by GetCarDetectFrame, maps the hits to frame coordinates
 * through the level's scale and region offset, and groups the candidates across levels. Tracking
 * scans a search image around a known box at scale k and keeps only hits similar to the expected
 * box. Every scan needs det.lbpContext and a successful qkBindImage.
 */
#include "night_car.h"

#include <algorithm>

#include "adas_alloc.h"
#include "car_track.h"
#include "rect_group.h"
#include "target_math.h"

namespace {

constexpr float kDetectStep = 1.2f;
constexpr float kTrackStep = 1.2f, kTrackStepInLane = 1.1f;
constexpr double kGroupEps = 0.5;
const SizeC kDetectMinWindow{24, 24};  // model 0's window, whichever model runs

// Levels 0 to 2 each pair a region with a level buffer. Any other level returns null and leaves
// region untouched.
CARLEVEL* NightLevel(CARDETECTOR& det, int32_t level, const CARREGION** region) {
  switch (level) {
    case 0: *region = &det.region0; return &det.level0;
    case 1: *region = &det.region1; return &det.level1;
    case 2: *region = &det.region2; return &det.level2;
    default: return nullptr;
  }
}

// Frame box of a hit in an image scaled by s, shifted by (left, top) and
// held inside the frame.
RectC ToFrame(const RectC& r, float s, int32_t left, int32_t top, int32_t width, int32_t height) {
  // The hit is divided by the scale, shifted, then clamped to the frame. Example: r.x 48 with s
  // 0.5 and left 10 gives X 106, and the width is cut to width - X.
  const int32_t X = std::max(0, TargetToInt32(static_cast<float>(r.x) / s) + left);
  const int32_t Y = std::max(0, TargetToInt32(static_cast<float>(r.y) / s) + top);
  return RectC{X, Y, std::min(TargetToInt32(static_cast<float>(r.width) / s), width - X),
               std::min(TargetToInt32(static_cast<float>(r.height) / s), height - Y)};
}

// Appends to out without clearing it.
void CollectHits(std::vector<RectC>& out, const QkScannerRtl& hits) {
  for (int32_t i = 0; i < hits.count; ++i) {
    const QkRect& q = hits.rects[i];
    out.push_back(RectC{q.x, q.y, q.width, q.height});
  }
}

}  // namespace

void qkNightCarScan(std::vector<RectC>& hits, MatC* image, LBPContext* ctx, float step,
                    SizeC minWindow) {
  if (!ctx || !image || !image->data) return;
  // A context that cannot grow scans nothing, not at a stale size.
  if (!qkBindImage(ctx, image->data, image->cols, image->rows)) return;
  // The count is zeroed so a scan that adds nothing yields no hits.
  QkScannerRtl list;
  list.count = 0;
  qkLBPScan(ctx, &list, step, qkSize(minWindow.width, minWindow.height), 0);
  CollectHits(hits, list);
}

void qkNightCarDetectRun(int32_t, CARDETECTOR& det, int32_t level, int32_t, int32_t) {
  const CARREGION* region = nullptr;
  CARLEVEL* lv = NightLevel(det, level, &region);
  if (!lv) return;
  // The buffer only grows, and the size is computed in 64 bits. A failed allocation sets capacity
  // 0 and the level is skipped.
  const int64_t need = int64_t{lv->rows} * lv->cols;
  if (need > lv->capacity) {
    FreeNull(lv->buffer);
    lv->buffer = need > 0 ? static_cast<uint8_t*>(AdasMalloc(static_cast<size_t>(need))) : nullptr;
    lv->capacity = lv->buffer ? static_cast<int32_t>(need) : 0;
  }
  if (lv->buffer) GetCarDetectFrame(det, level);
  MatC* header = CreateMatHeaderC(lv->rows, lv->cols, kMat8U);
  if (!header) return;
  header->data = lv->buffer;
  // rawHits is per level, while candBoxes accumulates over all three levels for grouping.
  det.rawHits.clear();
  if (lv->buffer && need > 0)
    qkNightCarScan(det.rawHits, header, det.lbpContext, kDetectStep, kDetectMinWindow);
  for (const RectC& r : det.rawHits)
    det.candBoxes.push_back(ToFrame(r, lv->scale, region->left, region->top, det.width, det.height));
  ReleaseMatC(&header);
}

void qkNightCarDetect(CARDETECTOR& det) {
  LBPContext* ctx = det.lbpContext;
  // All four lists are emptied first, so a missing context reports nothing.
  det.candBoxes.clear();
  det.candClasses.clear();
  det.detBoxes.clear();
  det.detClasses.clear();
  if (!ctx) return;
  // detectIndex cycles 1, 0, 1, 0. Index 0 scans with the white label and threshold 12, and index
  // 1 with the black label and threshold 10.
  if (++ctx->detectIndex > 1) ctx->detectIndex = 0;
  const uint8_t label = ctx->detectIndex == 0 ? kNightLabelWhite : kNightLabelBlack;
  const int32_t threshold = ctx->detectIndex == 0 ? 12 : 10;
  for (int32_t level = 0; level < 3; ++level) qkNightCarDetectRun(label, det, level, 1, 0);
  // Merges overlapping candidates from all levels with eps 0.5 before they are copied out under
  // one label.
  groupRectangles(det.candBoxes, threshold, kGroupEps, nullptr, nullptr);
  for (const RectC& r : det.candBoxes) {
    det.detBoxes.push_back(r);
    det.detClasses.push_back(label);
  }
}

void qkNightCarTrackScan(std::vector<RectC>& hits, MatC* image, LBPContext* ctx, float step,
                         SizeC minWindow, SizeC searchSize, SizeC target, float scale) {
  if (!ctx || !image || !image->data) return;
  if (!qkBindImage(ctx, image->data, image->cols, image->rows)) return;
  QkScannerRtl list;
  list.count = 0;
  qkLBPTrackScan(ctx, &list, step, qkSize(minWindow.width, minWindow.height),
                 qkSize(searchSize.width, searchSize.height), qkSize(target.width, target.height),
                 scale);
  CollectHits(hits, list);
}

// The window width is the larger of the model width and round(round(boxWidth·0.8)·k), and the
// height keeps the model's aspect. Example: a 24×24 model, box width 100 and k 0.5 give 40×40.
SizeC NightTrackMinWindow(const LBPCascadeClassifiers& m, int32_t boxWidth, float k) {
  const int32_t w0 = m.width, h0 = m.height;
  if (w0 <= 0) return SizeC{0, 0};
  const int32_t minW = std::max(
      w0, TargetToInt32(static_cast<float>(TargetToInt32(static_cast<float>(boxWidth) * 0.8f)) * k));
  return SizeC{minW, h0 * minW / w0};
}

int32_t qkNightCarTrack(std::vector<RectC>& hits, CARDETECTOR& det, int32_t model, SizeC frame,
                        uint8_t* roiImage, RectC box, RectC region, float k, uint8_t laneFlag) {
  hits.clear();
  LBPContext* ctx = det.lbpContext;
  // The model must index an existing detector and be at most 3.
  if (!ctx || model < 0 || model >= ctx->detectorCount || model > 3) return 0;
  ctx->trackIndex = model;
  // A car flagged in lane is scanned with the finer 1.1 step.
  const float step = laneFlag ? kTrackStepInLane : kTrackStep;
  const SizeC minWindow = NightTrackMinWindow(ctx->detectors[model], box.width, k);
  const SizeC target{TargetToInt32(static_cast<float>(box.width) * k),
                     TargetToInt32(static_cast<float>(box.height) * k)};
  // The search image's header lives on the stack: one from the heap cost
  // the fast cycle an allocation per tracked night car.
  MatC header;
  InitMatHeaderC(&header, region.height, region.width, kMat8U);
  header.data = roiImage;
  if (roiImage)
    qkNightCarTrackScan(hits, &header, ctx, step, minWindow, SizeC{region.width, region.height},
                        target, k);
  // The tracked box is scaled by k and shifted into search-region coordinates. Hits not similar to
  // it within eps 0.32 are dropped.
  const QkRect expected{
      TargetToInt32(static_cast<float>(box.x) * k - static_cast<float>(region.x)),
      TargetToInt32(static_cast<float>(box.y) * k - static_cast<float>(region.y)), target.width,
      target.height};
  const double eps = static_cast<double>(0.32f);
  // Compacts hits in place, keeping their order, then trims the tail.
  size_t kept = 0;
  for (const RectC& h : hits) {
    if (!qkSimilarRects(expected, QkRect{h.x, h.y, h.width, h.height}, eps)) continue;
    hits[kept++] = ToFrame(h, k, 0, 0, frame.width, frame.height);
  }
  hits.resize(kept);
  return static_cast<int32_t>(hits.size());
}
