// Tracking scans of the LBP engine: a search image around a known vehicle,
// most effort on the scales near its expected width, and a stage budget per
// scale instead of the whole cascade.
#include <algorithm>
#include <cstdlib>

#include "lbp_scan.h"

namespace {

// Cap on the stage budget that qkLBPTrackSchedule assigns to any scale.
constexpr int32_t kMaxBudget = 17;

// Sum of one stage at window origin (x, y) of the current feature image.
int32_t StageSum(const LBPContext* c, const LBPStageDetector& st, int32_t x, int32_t y) {
  const int32_t W = c->scaledWidth;
  // Uses the same feature decoding and code indexing as the full scan's evaluator, but returns the
  // raw sum so that callers compare it with the stage threshold.
  int32_t sum = 0;
  for (int32_t i = 0; i < st.featureCount; ++i) {
    const LBPFeature& f = st.features[i];
    const int32_t fy = f.location & 0xFF, fx = f.location >> 8 & 0x3F, ch = f.location >> 15;
    const uint8_t code = c->lbpImage[2 * (static_cast<size_t>(y + fy) * static_cast<size_t>(W) +
                                          static_cast<size_t>(x + fx)) +
                                     static_cast<size_t>(ch)];
    sum += (f.subset[code >> 5] >> (code & 31) & 1) ? f.valueIfSet : f.valueIfClear;
  }
  return sum;
}

// Callers must check hits->count against kQkMaxHits first. The rect is scaled back by f, as in the
// full scan, and the label is stored as given.
void Append(QkScannerRtl* hits, int32_t x, int32_t y, QkSize window, float f, float label) {
  hits->rects[hits->count] = qkRect(static_cast<int32_t>(static_cast<float>(x) * f),
                                    static_cast<int32_t>(static_cast<float>(y) * f),
                                    static_cast<int32_t>(static_cast<float>(window.width) * f),
                                    static_cast<int32_t>(static_cast<float>(window.height) * f));
  hits->labels[hits->count] = label;
  ++hits->count;
}

}  // namespace

// Runs only the first budget stages and returns 1 when they all pass, otherwise -k. A window can
// count as a hit even when later stages would reject it. A budget of zero or less runs no stage
// and returns 1 for a usable model.
int32_t qkLBPRunStageEvaluatorTrack(const LBPContext* c, QkPoint origin, int32_t model,
                                    int32_t budget) {
  const LBPCascadeClassifiers& m = c->detectors[model];
  if (!LbpModelUsable(m)) return 0;
  // Project-made models may have fewer stages than the schedule's budgets.
  budget = std::min(budget, m.stageCount);
  for (int32_t k = 0; k < budget; ++k)
    if (StageSum(c, m.stages[k], origin.x, origin.y) < m.stages[k].threshold) return -k;
  return 1;
}

// mode sets the stride: mode 3 means a stride of 1, any other value is used as the stride itself,
// and the schedule supplies 2 or 3. Rows advance by the stride; columns advance by the stride
// after a hit and by twice the stride after a reject. A mode of zero or less scans nothing. Hits
// are labelled 1.0, and the trailing int parameter is unused.
void qkLBPClassifierScanTrack(LBPContext* c, float factor, QkSize window, QkScannerRtl* hits,
                              int32_t mode, int32_t budget, int32_t) {
  const int32_t step = mode == 3 ? 1 : mode;
  if (step <= 0) return;
  const int32_t w = window.width, h = window.height;
  // Unlike the full scan, the bounds here stop at scaledHeight - h and scaledWidth - w, without
  // the extra -1.
  for (int32_t y = 0; y < c->scaledHeight - h; y += step) {
    for (int32_t x = 0; x < c->scaledWidth - w;) {
      if (qkLBPRunStageEvaluatorTrack(c, qkPoint(x, y), c->trackIndex, budget) >= 1 &&
          hits->count <= kQkMaxHits - 1) {
        Append(hits, x, y, window, factor, 1.0f);
        x += step;
      } else {
        x += 2 * step;
      }
    }
  }
}

// Builds a per-scale plan over the same scale series that the full scan would visit within
// searchSize. The first pass only counts the n usable scales. The second pass stores their factors
// and picks best, the first scale whose window width is closest to targetWidth.
QkTrackSchedule qkLBPTrackSchedule(LBPContext* c, float step, QkSize minWindow, QkSize searchSize,
                                   int32_t targetWidth) {
  QkTrackSchedule s{0, 0, nullptr, nullptr, nullptr};
  const int32_t m = c->trackIndex;
  const int32_t w = c->detectors[m].width, h = c->detectors[m].height;
  const int32_t W = searchSize.width, H = searchSize.height;
  // Neither would ever end the scale series.
  if (!(step > 1.0f) || minWindow.width > W || minWindow.height > H) return s;
  int32_t n = 0;
  float f = 1.0f;
  for (;; f *= step) {
    const int32_t ww = qkRound(static_cast<double>(static_cast<float>(w) * f));
    const int32_t wh = qkRound(static_cast<double>(static_cast<float>(h) * f));
    if (ww < minWindow.width || wh < minWindow.height) continue;
    if (ww > W || wh > H) break;
    ++n;
  }
  if (n == 0) return s;
  // The three arrays sit back to back in c->schedule: n factors, then n modes, then n budgets, at
  // 12 bytes per scale. For example, n 6 needs 72 bytes. The returned pointers point into this
  // buffer.
  const int32_t bytes = n * static_cast<int32_t>(sizeof(float) + 2 * sizeof(int32_t));
  // If the scratch cannot grow, an empty schedule is returned and qkLBPTrackScan scans nothing.
  if (!qkGrowScratch(c->schedule, c->scheduleBytes, bytes)) return s;
  auto* factors = reinterpret_cast<float*>(c->schedule);
  auto* modes = reinterpret_cast<int32_t*>(factors + n);
  int32_t* budgets = modes + n;
  // bestGap starts at 10000, so the first stored scale becomes best unless its gap is 10000 or
  // more.
  int32_t k = 0, best = 0, bestGap = 10000;
  // Repeats the first pass's skip of small windows but stops after n factors instead of testing
  // the upper bound, so the stored factors match the counted ones.
  for (f = 1.0f; k < n; f *= step) {
    const int32_t ww = qkRound(static_cast<double>(static_cast<float>(w) * f));
    const int32_t wh = qkRound(static_cast<double>(static_cast<float>(h) * f));
    if (ww < minWindow.width || wh < minWindow.height) continue;
    const int32_t gap = std::abs(ww - targetWidth);
    if (gap < bestGap) {
      bestGap = gap;
      best = k;
    }
    factors[k++] = f;
  }
  // Every budget grows by one per scale of distance from best, starting from b and capped at 17.
  // The scale at best and the one after it then get stride 1 with b-1; the one before gets stride
  // 1 with b. For example, n 5, best 2 and b 15 give budgets 17,15,14,14,17 and modes 2,3,3,3,2.
  const int32_t b = m == 1 ? 14 : 15;
  for (k = 0; k < n; ++k) {
    modes[k] = 2;
    budgets[k] = std::min(kMaxBudget, (k <= best ? best - k : k - best) + b);
  }
  modes[best] = 3;
  budgets[best] = b - 1;
  if (best > 0) {
    modes[best - 1] = 3;
    budgets[best - 1] = b;
  }
  if (best + 1 < n) {
    modes[best + 1] = 3;
    budgets[best + 1] = b - 1;
  }
  return QkTrackSchedule{n, best, factors, modes, budgets};
}

// Follows the schedule in order. At each scale the full bound image (c->width by c->height) is
// resized to searchSize/f, so the search area is rescaled to searchSize before any scan. The
// trailing float parameter is unused. The target width passed last to the scan is not read by
// qkLBPClassifierScanTrack.
void qkLBPTrackScan(LBPContext* c, QkScannerRtl* hits, float step, QkSize minWindow,
                    QkSize searchSize, QkSize target, float) {
  const QkTrackSchedule s = qkLBPTrackSchedule(c, step, minWindow, searchSize, target.width);
  if (s.count == 0) return;
  const int32_t m = c->trackIndex;
  const QkSize window = qkSize(c->detectors[m].width, c->detectors[m].height);
  c->resizeSrc = c->image;
  c->resizeDst = c->scaledImage;
  c->srcWidth = c->width;
  c->srcHeight = c->height;
  for (int32_t k = 0; k < s.count; ++k) {
    const float f = s.factors[k];
    c->scaledWidth = qkRound(static_cast<double>(static_cast<float>(searchSize.width) / f));
    c->scaledHeight = qkRound(static_cast<double>(static_cast<float>(searchSize.height) / f));
    qkResizeImage(c);
    qkComputeLBPImgNeon(c);
    qkLBPClassifierScanTrack(c, f, window, hits, s.modes[k], s.budgets[k],
                             static_cast<int32_t>(static_cast<float>(target.width) / f));
  }
}

// ---- the simpler form ----

int32_t qkLBPRunStageEvaluatorTrack(const LBPContext* c, int32_t x, int32_t y, int32_t model) {
  // Returns the index of the first failing stage, which equals the number of stages passed, or
  // stageCount when all pass. It returns 0 for an unusable model, so the result ranks a window by
  // how deep it got.
  const LBPCascadeClassifiers& m = c->detectors[model];
  if (!LbpModelUsable(m)) return 0;
  for (int32_t k = 0; k < m.stageCount; ++k)
    if (StageSum(c, m.stages[k], x, y) < m.stages[k].threshold) return k;
  return m.stageCount;
}

void qkLBPClassifierScanTrack(LBPContext* c, float factor, QkSize window, QkScannerRtl* hits) {
  // A window is a hit only when its first failure comes after stage p, that is, when more than p
  // stages passed. The label r - p records the extra depth. For example, p 15 and a first failure
  // at stage 17 give label 2.
  const int32_t p = c->trackIndex == 3 ? 14 : 15;
  const int32_t w = window.width, h = window.height;
  // This bound is the same as y < scaledHeight - h.
  for (int32_t y = 0; y <= c->scaledHeight - h - 1; ++y) {
    for (int32_t x = 0; x < c->scaledWidth - w;) {
      const int32_t r = qkLBPRunStageEvaluatorTrack(c, x, y, c->trackIndex);
      if (r > p && hits->count < kQkMaxHits) {
        Append(hits, x, y, window, factor, static_cast<float>(r - p));
        x += 1;
      } else {
        x += 2;
      }
    }
  }
}

void qkLBPTrackScan(LBPContext* c, QkScannerRtl* hits, float step, QkSize minWindow,
                    QkSize maxSize) {
  const int32_t m = c->trackIndex;
  const int32_t w = c->detectors[m].width, h = c->detectors[m].height;
  // The window limit is the smaller of the bound image and maxSize. The loop ends at the first
  // scale whose window exceeds that limit.
  const int32_t limitW = std::min(c->width, maxSize.width);
  const int32_t limitH = std::min(c->height, maxSize.height);
  // The scaled images are cut to the maximum size, so it must lie within
  // the bound image; no step of 1 or less or window that cannot fit.
  if (maxSize.width > c->width || maxSize.height > c->height || !(step > 1.0f) ||
      minWindow.width > limitW || minWindow.height > limitH)
    return;
  c->resizeSrc = c->image;
  c->resizeDst = c->scaledImage;
  c->srcWidth = c->width;
  c->srcHeight = c->height;
  for (float f = 1.0f;; f *= step) {
    const int32_t ww = qkRound(static_cast<double>(static_cast<float>(w) * f));
    const int32_t wh = qkRound(static_cast<double>(static_cast<float>(h) * f));
    if (ww < minWindow.width || wh < minWindow.height) continue;
    if (ww > limitW || wh > limitH) return;
    // The target size is maxSize/f even though the resize source is the whole bound image. For
    // example, maxSize 320×240 at f 2 gives a 160×120 image.
    c->scaledWidth = qkRound(static_cast<double>(static_cast<float>(maxSize.width) / f));
    c->scaledHeight = qkRound(static_cast<double>(static_cast<float>(maxSize.height) / f));
    qkResizeImage(c);
    qkComputeLBPImgNeon(c);
    qkLBPClassifierScanTrack(c, f, qkSize(w, h), hits);
  }
}
