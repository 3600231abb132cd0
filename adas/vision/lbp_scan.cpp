/*
 * Runs a multi-scale LBP cascade detection over the bound image, then merges the raw hits.
 * qkLBPScan points the resizer at c->image and walks the scale factors f = 1, step, step², and so
 * on. At each scale it shrinks the image to W/f by H/f and builds the LBP code image.
 * qkLBPClassifierScanS then slides the model window over that code image and writes each window
 * that passes every stage into hits, scaled back by f. qkFlterOverlapWindow clusters similar hits,
 * averages clusters larger than minGroup, and drops averages that lie in or over another. The scan
 * reads scaledWidth, scaledHeight and lbpImage from the shared context, so the resize and the LBP
 * pass must come before each scan.
 */
#include "lbp_scan.h"

#include <cmath>
#include <cstdlib>
#include <vector>

// Tests the model's stages in order at window origin (x, y) of the current LBP image. It returns 1
// when every stage passes, otherwise -k for the first failing stage k. A failure at stage 0
// therefore returns 0, the same value as an unusable model, and callers count only results of 1 or
// more as hits.
int32_t qkLBPRunStageEvaluatorS(const LBPContext* c, int32_t x, int32_t y, int32_t model) {
  const LBPCascadeClassifiers& m = c->detectors[model];
  if (!LbpModelUsable(m)) return 0;
  const int32_t W = c->scaledWidth;
  for (int32_t k = 0; k < m.stageCount; ++k) {
    const LBPStageDetector& st = m.stages[k];
    int32_t sum = 0;
    for (int32_t i = 0; i < st.featureCount; ++i) {
      const LBPFeature& f = st.features[i];
      // A feature location packs the row offset in its low 8 bits, the column offset in bits 8–13
      // and the channel from bit 15 up. For example, location 0x8305 gives fy 5, fx 3 and ch 1.
      const int32_t fy = f.location & 0xFF, fx = f.location >> 8 & 0x3F, ch = f.location >> 15;
      // lbpImage stores two interleaved code bytes per pixel, in rows scaledWidth pixels wide, so
      // a code sits at 2*(row*W+col)+channel.
      const uint8_t code = c->lbpImage[2 * (static_cast<size_t>(y + fy) * static_cast<size_t>(W) +
                                            static_cast<size_t>(x + fx)) +
                                       static_cast<size_t>(ch)];
      // subset is a 256-bit lookup held in 32-bit words: code>>5 picks the word and code&31 picks
      // the bit. For example, code 70 tests bit 6 of word 2.
      sum += (f.subset[code >> 5] >> (code & 31) & 1) ? f.valueIfSet : f.valueIfClear;
    }
    if (sum < st.threshold) return -k;
  }
  return 1;
}

// Scans every row. After a reject it moves 2 columns; after a hit it moves 1, so neighbours of a
// detection are checked densely. Each hit is scaled by factor back to source coordinates and
// labelled with the model index. Once hits->count reaches kQkMaxHits, windows are still evaluated
// but nothing more is recorded.
void qkLBPClassifierScanS(LBPContext* c, float factor, QkSize window, QkScannerRtl* hits,
                          int32_t model) {
  const int32_t w = window.width, h = window.height;
  // The origin stays more than h rows above the bottom and w columns left of the right edge. For
  // example, scaledHeight 100 with h 24 gives rows 0 to 74.
  for (int32_t y = 0; y < c->scaledHeight - h - 1; ++y) {
    for (int32_t x = 0; x < c->scaledWidth - w - 1;) {
      if (qkLBPRunStageEvaluatorS(c, x, y, model) >= 1 && hits->count <= kQkMaxHits - 1) {
        // The products are truncated toward zero. For example, factor 1.5 with x 10 and w 24 gives
        // a rect x of 15 and a width of 36.
        hits->rects[hits->count] = qkRect(static_cast<int32_t>(static_cast<float>(x) * factor),
                                          static_cast<int32_t>(static_cast<float>(y) * factor),
                                          static_cast<int32_t>(static_cast<float>(w) * factor),
                                          static_cast<int32_t>(static_cast<float>(h) * factor));
        hits->labels[hits->count] = static_cast<float>(model);
        ++hits->count;
        x += 1;
      } else {
        x += 2;
      }
    }
  }
}

// The window size w*f is rounded at each scale. Scales whose window is below minWindow are skipped
// without any scan, and the first scale whose window exceeds the image ends the call. For example,
// w 24, step 1.2 and minWindow width 30 skip f=1 (24) and f=1.2 (29), then scan from f=1.44 (35).
// The trailing int parameter is unused.
void qkLBPScan(LBPContext* c, QkScannerRtl* hits, float step, QkSize minWindow, int32_t) {
  const int32_t m = c->detectIndex;
  const int32_t w = c->detectors[m].width, h = c->detectors[m].height;
  const int32_t W = c->width, H = c->height;
  // Neither would ever end the loop below.
  if (!(step > 1.0f) || minWindow.width > W || minWindow.height > H) return;
  // The resize source, destination and source size do not change across scales, so they are set
  // once before the loop.
  c->resizeSrc = c->image;
  c->resizeDst = c->scaledImage;
  c->srcWidth = W;
  c->srcHeight = H;
  for (float f = 1.0f;; f *= step) {
    const int32_t ww = qkRound(static_cast<double>(static_cast<float>(w) * f));
    const int32_t wh = qkRound(static_cast<double>(static_cast<float>(h) * f));
    if (ww < minWindow.width || wh < minWindow.height) continue;
    if (ww > W || wh > H) return;
    // The image shrinks while the model window stays w×h, which equals a window f times larger on
    // the source. For example, W 640 at f 1.44 gives 444.
    c->scaledWidth = qkRound(static_cast<double>(static_cast<float>(W) / f));
    c->scaledHeight = qkRound(static_cast<double>(static_cast<float>(H) / f));
    qkResizeImage(c);
    // This must follow the resize: the codes are built from scaledImage at the new scaled size,
    // which the evaluator indexes.
    qkComputeLBPImgNeon(c);
    qkLBPClassifierScanS(c, f, qkSize(w, h), hits, m);
  }
}

// Two rects are similar when all four edges differ by at most delta, which is eps times the mean
// of the smaller width and the smaller height. For example, eps 0.2 with widths 40 and 50 and
// heights 40 and 60 gives delta 0.2*(40+40)*0.5 = 8.
bool qkSimilarRects(QkRect a, QkRect b, double eps) {
  const double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
  return std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
         std::abs(a.x + a.width - b.x - b.width) <= delta &&
         std::abs(a.y + a.height - b.y - b.height) <= delta;
}

// Returns true when a fits inside b grown by eps of b's size on every side. It also returns true
// when a has less area than b and their overlap covers more than a quarter of a's area. For
// example, b 100 wide with eps 0.2 allows 20 pixels of slack in x.
bool qkSmallRectsInLarge(QkRect a, QkRect b, double eps) {
  const int32_t dx = static_cast<int32_t>(b.width * eps), dy = static_cast<int32_t>(b.height * eps);
  if (a.x >= b.x - dx && a.y >= b.y - dy && a.x + a.width <= b.x + b.width + dx &&
      a.y + a.height <= b.y + b.height + dy)
    return true;
  // The areas are computed in 64 bits so that large widths times heights cannot overflow int32.
  const int64_t areaA = int64_t{a.width} * a.height, areaB = int64_t{b.width} * b.height;
  const int32_t iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const int32_t ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return areaA < areaB && iw > 0 && ih > 0 && int64_t{iw} * ih > areaA / 4;
}

// label -1 marks a cluster root; a value of 0 or more points to the index of another hit. Every
// earlier hit j is compared with hit i using eps 0.2.
void qkFlterOverlapWindow(QkScannerRtl* hits, int32_t minGroup) {
  const int32_t n = hits->count;
  std::vector<int32_t> label(static_cast<size_t>(n), -1);
  for (int32_t i = 1; i < n; ++i)
    for (int32_t j = 0; j < i; ++j) {
      if (!qkSimilarRects(hits->rects[i], hits->rects[j], 0.2)) continue;
      if (label[j] >= 0)
        label[i] = label[j];
      else if (label[i] == -1)
        label[i] = j;
      else
        label[j] = label[i];
    }
  // A single pass replaces each label with its target's label when that target is itself labelled,
  // which lifts members one level toward a root.
  for (int32_t i = 0; i < n; ++i)
    if (label[i] != -1 && label[label[i]] != -1) label[i] = label[label[i]];
  std::vector<QkRect> results;
  std::vector<bool> kept;
  for (int32_t i = 0; i < n; ++i) {
    // Only roots (label -1) start a cluster. A cluster is the root itself plus every hit whose
    // label equals the root's index.
    if (label[i] >= 0) continue;
    int64_t sx = 0, sy = 0, sw = 0, sh = 0;
    int32_t count = 0;
    for (int32_t j = 0; j < n; ++j) {
      if (j != i && label[j] != i) continue;
      sx += hits->rects[j].x, sy += hits->rects[j].y, sw += hits->rects[j].width, sh += hits->rects[j].height;
      ++count;
    }
    // The test is strict, so minGroup 2 needs at least 3 members. The average is the integer
    // quotient of the 64-bit sums.
    if (count > minGroup) {
      results.push_back(qkRect(static_cast<int32_t>(sx / count), static_cast<int32_t>(sy / count),
                               static_cast<int32_t>(sw / count), static_cast<int32_t>(sh / count)));
      kept.push_back(true);
    }
  }
  // Every result is tested against all the others. kept only records decisions and is never read
  // by the test, so the outcome does not depend on the order.
  for (size_t i = 0; i < results.size(); ++i)
    for (size_t j = 0; j < results.size(); ++j)
      if (j != i && qkSmallRectsInLarge(results[i], results[j], 0.2)) {
        kept[i] = false;
        break;
      }
  // Survivors are compacted to the front of hits->rects in cluster order. hits->labels is not
  // rewritten.
  int32_t out = 0;
  for (size_t i = 0; i < results.size(); ++i)
    if (kept[i]) hits->rects[out++] = results[i];
  hits->count = out;
}
