/*
 * Scans an image for Haar-cascade objects using integer arithmetic. GetFeature fills a memory slot
 * with integral images of the gray image, its squares, and two feature channels that are either
 * gray or capped gradients. HaarDetectObjectsForROC picks a slot. For each window scale,
 * SetImagesForHaarClassifierCascade points every node's corners into those integrals. The invoker
 * then slides the window over a grid and calls RunHaarClassifierCascadeSum at each position,
 * collecting accepted windows. Slot buffers persist between calls and are reused while large
 * enough.
 */
#include "haar_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "target_math.h"

// Four separate scan memories; each holds its slots and a working copy of the last chosen slot.
HAARMEM carHaarMemD;
HAARMEM carHaarMemT;
HAARMEM plateHaarMemD;
HAARMEM plateHaarMemT;

namespace {

// Gradient images saturate here.
constexpr int kGradientCap = 120;
// Windows this dark or darker are rejected before the first stage.
constexpr int32_t kDarkWindowMean = 5;
// Windows are stepped by the scale factor, never by less than this.
constexpr float kMinScanStep = 1.5f;

// Entry i is the floor of the square root of i for 0..65025 (255 squared), so every entry fits a
// byte; for example, entry 80 is 8.
struct SqrtTable {
  uint8_t v[65026];
  SqrtTable() {
    int r = 0;
    for (int i = 0; i <= 65025; ++i) {
      while ((r + 1) * (r + 1) <= i) ++r;
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
const SqrtTable kSqrt;

// (int)(v + 0.5): the product is formed in single precision by the caller,
// the addition in double.
inline int32_t Round(float product) { return TargetToInt32(static_cast<double>(product) + 0.5); }

bool HasData(const MatC* m) { return m && m->data; }

// Sum over a rectangle from its four corners, in wrapping 32-bit arithmetic:
// exact whenever the sum itself fits, whatever the corner values.
inline int32_t Corners(const int32_t* p0, const int32_t* p1, const int32_t* p2, const int32_t* p3,
                       int32_t o) {
  return static_cast<int32_t>(static_cast<uint32_t>(p0[o]) - static_cast<uint32_t>(p1[o]) -
                              static_cast<uint32_t>(p2[o]) + static_cast<uint32_t>(p3[o]));
}

// Address of the 32-bit element at (col, row), with the row step in bytes.
int32_t* At(const MatC* m, int32_t col, int32_t row) {
  return reinterpret_cast<int32_t*>(m->data + static_cast<std::ptrdiff_t>(row) * m->step +
                                    static_cast<std::ptrdiff_t>(col) * 4);
}

// A buffer of `elements` elements shaped rows x cols.
MatC* CreateShaped(int64_t elements, int32_t rows, int32_t cols, int32_t type) {
  // The buffer is allocated flat at the full element count and then reshaped, so it can later be
  // reshaped to any smaller region. Counts past INT32_MAX give null.
  if (elements > INT32_MAX) return nullptr;
  MatC* m = CreateMatC(1, static_cast<int32_t>(elements), type);
  if (m) ChangeMatHeaderC(m, rows, cols, type);
  return m;
}

// Absolute central difference, left against right or above against below, capped at 120; for
// example, neighbours 200 and 30 give 120. Border columns or rows stay 0, and out must hold rows x
// cols contiguous bytes.
void Gradients(const uint8_t* img, int32_t rows, int32_t cols, MatC* out, bool horizontal) {
  uint8_t* d = out->data;
  std::memset(d, 0, static_cast<size_t>(rows) * cols);
  if (horizontal) {
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* s = img + static_cast<size_t>(r) * cols;
      uint8_t* o = d + static_cast<size_t>(r) * cols;
      for (int32_t x = 1; x + 1 < cols; ++x) {
        const int v = std::abs(s[x - 1] - s[x + 1]);
        o[x] = static_cast<uint8_t>(v >= kGradientCap ? kGradientCap : v);
      }
    }
  } else {
    for (int32_t r = 1; r + 1 < rows; ++r) {
      const uint8_t* up = img + static_cast<size_t>(r - 1) * cols;
      const uint8_t* down = img + static_cast<size_t>(r + 1) * cols;
      uint8_t* o = d + static_cast<size_t>(r) * cols;
      for (int32_t x = 0; x < cols; ++x) {
        const int v = std::abs(up[x] - down[x]);
        o[x] = static_cast<uint8_t>(v >= kGradientCap ? kGradientCap : v);
      }
    }
  }
}

}  // namespace

const uint8_t* const SV = kSqrt.v;

// Mode 0 makes both channels gradients, mode 1 only channel 0 (horizontal) and mode 2 only channel
// 1 (vertical). A channel without a gradient is the integral of the gray image itself. Channel 1
// is built only when needChannel1 is set. sqShift keeps the shift IntegralC reports for the
// squared sums.
void GetFeature(MatC* image, ROCPS& slot, int32_t needChannel1, int32_t mode) {
  if (!image || image->rows <= 0 || image->cols <= 0) return;
  const int32_t rows = image->rows, cols = image->cols;
  const bool want0 = mode == 0 || mode == 1;
  const bool make1 = mode == 0 || mode == 2;  // the channel-1 image buffer
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  const int64_t sums = static_cast<int64_t>(rows + 1) * (cols + 1);
  MatC** integrals[] = {&slot.chan0Sum, &slot.graySqSum, &slot.graySum, &slot.chan1Sum};
  const int nIntegrals = needChannel1 ? 4 : 3;

  // While the buffers fit, existing ones are reshaped and missing ones are created at the slot's
  // full capacity.
  if (slot.ready && pixels <= slot.capacity && sums <= slot.sumCapacity) {
    for (int i = 0; i < nIntegrals; ++i) {
      if (*integrals[i])
        ChangeMatHeaderC(*integrals[i], rows + 1, cols + 1, kMat32S);
      else
        *integrals[i] = CreateShaped(slot.sumCapacity, rows + 1, cols + 1, kMat32S);
    }
    for (MatC** img : {&slot.chan0Img, &slot.chan1Img}) {
      const bool wanted = img == &slot.chan0Img ? want0 : make1;
      if (*img)
        ChangeMatHeaderC(*img, rows, cols, kMat8U);
      else if (wanted)
        *img = CreateShaped(slot.capacity, rows, cols, kMat8U);
    }
  } else {
    for (MatC** m : {&slot.chan0Sum, &slot.chan1Sum, &slot.graySqSum, &slot.graySum, &slot.chan0Img,
                     &slot.chan1Img})
      ReleaseMatC(m);
    // Never smaller than before: a region that needs more of one measure
    // must not make the next region, which needs more of the other, grow
    // them again.
    const int64_t cap = slot.ready ? std::max<int64_t>(pixels, slot.capacity) : pixels;
    const int64_t sumCap = slot.ready ? std::max(sums, slot.sumCapacity) : sums;
    bool ok = cap <= INT32_MAX;
    for (int i = 0; i < nIntegrals; ++i) {
      *integrals[i] = CreateShaped(sumCap, rows + 1, cols + 1, kMat32S);
      ok = ok && HasData(*integrals[i]);
    }
    if (want0) {
      slot.chan0Img = CreateShaped(cap, rows, cols, kMat8U);
      ok = ok && HasData(slot.chan0Img);
    }
    if (make1) {
      slot.chan1Img = CreateShaped(cap, rows, cols, kMat8U);
      ok = ok && HasData(slot.chan1Img);
    }
    // A failed allocation zeroes both capacities, so the next call takes this path again.
    slot.capacity = ok ? static_cast<int32_t>(cap) : 0;
    slot.sumCapacity = ok ? sumCap : 0;
  }

  // Rows of the gray image are taken cols bytes apart.
  MatC gray = *image;
  gray.step = cols;
  if (HasData(&gray) && HasData(slot.graySum) && HasData(slot.graySqSum))
    slot.sqShift = IntegralC(&gray, slot.graySum, slot.graySqSum, nullptr);
  if (HasData(&gray) && HasData(slot.chan0Sum)) {
    if (want0 && HasData(slot.chan0Img)) {
      Gradients(gray.data, rows, cols, slot.chan0Img, true);
      IntegralC(slot.chan0Img, slot.chan0Sum, nullptr, nullptr);
    } else if (!want0) {
      IntegralC(&gray, slot.chan0Sum, nullptr, nullptr);
    }
  }
  if (needChannel1 && HasData(&gray) && HasData(slot.chan1Sum)) {
    if (make1 && HasData(slot.chan1Img)) {
      Gradients(gray.data, rows, cols, slot.chan1Img, false);
      IntegralC(slot.chan1Img, slot.chan1Sum, nullptr, nullptr);
    } else if (!make1) {
      IntegralC(&gray, slot.chan1Sum, nullptr, nullptr);
    }
  }
  // Ready is set even after a failed allocation; the HasData checks keep empty buffers from being
  // read.
  slot.ready = 1;
}

// Prepares the cascade for one scale: window size, the inner (W-2) x (H-2) area used for mean and
// variance, and each node's threshold and rectangle corners. All pointers are relative to a window
// at the origin, and the scan adds the window offset. Example: W 24 at scale 2 gives offset 2 and
// inner width 44.
void SetImagesForHaarClassifierCascade(HaarClassifierCascade* cascade, const MatC* chan0Sum,
                                       const MatC* graySqSum, const MatC* chan1Sum,
                                       const MatC* graySum, float scale) {
  HidHaarClassifierCascade* hid = cascade->hid;
  const int32_t W = cascade->origWindow.width, H = cascade->origWindow.height;
  cascade->scale = scale;
  cascade->realWindow = SizeC{Round(static_cast<float>(W) * scale), Round(static_cast<float>(H) * scale)};
  const int32_t o = Round(scale);
  const int32_t ew = Round(static_cast<float>(W - 2) * scale);
  const int32_t eh = Round(static_cast<float>(H - 2) * scale);
  hid->windowArea = ew * eh;
  hid->p0 = At(graySum, o, o);
  hid->p1 = At(graySum, o + ew, o);
  hid->p2 = At(graySum, o, o + eh);
  hid->p3 = At(graySum, o + ew, o + eh);
  hid->pq0 = At(graySqSum, o, o);
  hid->pq1 = At(graySqSum, o + ew, o);
  hid->pq2 = At(graySqSum, o, o + eh);
  hid->pq3 = At(graySqSum, o + ew, o + eh);

  const HidHaarFeature* feat = hid->features;
  for (int32_t i = 0; i < hid->count; ++i) {
    const HidHaarStageClassifier& st = hid->stages[i];
    for (int32_t c = 0; c < st.count; ++c) {
      const HidHaarClassifier& cl = st.classifiers[c];
      for (int32_t n = 0; n < cl.count; ++n, ++feat) {
        HidHaarTreeNode& node = cl.nodes[n];
        // Threshold1024 times the area, so the scan compares raw sums without dividing.
        node.threshold = static_cast<int64_t>(feat->threshold1024) * hid->windowArea;
        // Features on a nonzero channel read channel 1 when it exists, otherwise channel 0.
        const MatC* sum = (feat->channel != 0 && chan1Sum && chan1Sum->data) ? chan1Sum : chan0Sum;
        int64_t num = 0;
        int32_t area0 = 0;
        for (int32_t k = 0; k < node.rectCount; ++k) {
          const int32_t x = Round(static_cast<float>(feat->rect[k].x) * scale);
          const int32_t y = Round(static_cast<float>(feat->rect[k].y) * scale);
          const int32_t w = Round(static_cast<float>(feat->rect[k].width) * scale);
          const int32_t h = Round(static_cast<float>(feat->rect[k].height) * scale);
          node.rect[k].p0 = At(sum, x, y);
          node.rect[k].p1 = At(sum, x + w, y);
          node.rect[k].p2 = At(sum, x, y + h);
          node.rect[k].p3 = At(sum, x + w, y + h);
          node.rect[k].weight = feat->rect[k].weight;
          if (k == 0)
            area0 = w * h;
          else
            num += static_cast<int64_t>(w) * h * feat->rect[k].weight;
        }
        // Balance the feature at this scale.
        node.rect[0].weight = TargetToInt32(-static_cast<float>(num) / static_cast<float>(area0));
      }
    }
  }
}

// Returns 1 and appends the window when every stage from startStage passes, and -i when stage i
// fails. It returns 0 for windows too dark or too flat, and a failure at stage 0 also gives 0.
// stageSum keeps the last stage sum, and the point argument is unused.
int32_t RunHaarClassifierCascadeSum(ROCPS slot, const HaarClassifierCascade* cascade, PointC,
                                    int32_t& stageSum, int32_t startStage, int32_t o, int32_t q,
                                    std::vector<RectC>& out, RectC window) {
  const HidHaarClassifierCascade* hid = cascade->hid;
  const int32_t area = hid->windowArea;
  if (area <= 0) return 0;
  const int64_t sum = Corners(hid->p0, hid->p1, hid->p2, hid->p3, o);
  const int32_t mean = static_cast<uint8_t>(static_cast<uint32_t>(sum / area));
  if (mean <= kDarkWindowMean) return 0;
  // The shifted squared sums of the whole image fit 31 bits, so does any window's.
  const int64_t sq = Corners(hid->pq0, hid->pq1, hid->pq2, hid->pq3, q);
  // Variance from the window sum and the shift-restored squared sum. Its floor square root scales
  // every node threshold; values outside the table give 1, which rejects the window.
  const int64_t var = sq * (int64_t{1} << slot.sqShift) / area - static_cast<int64_t>(mean) * mean;
  const int64_t nf = (var < 0 || var > 65024) ? 1 : SV[var];
  if (nf <= 1) return 0;
  for (int32_t i = startStage; i < hid->count; ++i) {
    const HidHaarStageClassifier& st = hid->stages[i];
    int32_t s = 0;
    const HidHaarClassifier* cl = st.classifiers;
    for (int32_t c = 0; c < st.count; ++c, ++cl) {
      const HidHaarTreeNode& node = cl->nodes[0];
      const auto& r0 = node.rect[0];
      const auto& r1 = node.rect[1];
      int64_t t = static_cast<int64_t>(Corners(r0.p0, r0.p1, r0.p2, r0.p3, o)) * r0.weight +
                  static_cast<int64_t>(Corners(r1.p0, r1.p1, r1.p2, r1.p3, o)) * r1.weight;
      if (node.rectCount == 3) {
        const auto& r2 = node.rect[2];
        t += static_cast<int64_t>(Corners(r2.p0, r2.p1, r2.p2, r2.p3, o)) * r2.weight;
      }
      // t carries 1024 per weight unit and the threshold carries 1024 times the area, so this
      // compares the response with threshold x area x standard deviation.
      s += cl->votes[t < nf * node.threshold ? 0 : 1];
    }
    stageSum = s;
    if (s < st.threshold) return -i;
  }
  out.push_back(window);
  return 1;
}

// Walks a grid whose points are ystep pixels apart on both axes. After each result the column
// advances by how early the cascade stopped: 0 to -3 move 3 grid steps, -4 to -6 move 2, and
// deeper failures and hits move 1. The trailing arguments are unused.
void HaarDetectObject_ScaleCascade_Invoker(ROCPS slot, RangeC rows,
                                           const HaarClassifierCascade* cascade, SizeC window,
                                           const RangeC& columns, float ystep, uint32_t,
                                           const int32_t**, const int32_t**,
                                           std::vector<RectC>& out, int32_t, SizeC, SizeC) {
  int32_t stageSum = 0;
  for (int32_t y = rows.start; y < rows.end; ++y) {
    const int32_t iy = Round(static_cast<float>(y) * ystep);
    for (int32_t x = columns.start; x < columns.end;) {
      const int32_t ix = Round(static_cast<float>(x) * ystep);
      const int32_t r = RunHaarClassifierCascadeSum(
          slot, cascade, PointC{ix, iy}, stageSum, 0, ix + iy * slot.sumStep,
          ix + iy * slot.sqSumStep, out, RectC{ix, iy, window.width, window.height});
      x += r == 1 ? 1 : (r >= -3 ? 3 : (r >= -6 ? 2 : 1));
    }
  }
}

// A maxStages above 0 temporarily shortens the cascade, and Restore resets the count on every
// return. Selector 0, 1 or 2 picks slot 2, 1 or 0, optionally recomputes its features and copies
// it into work. Any other selector reuses work from an earlier call.
void HaarDetectObjectsForROC(std::vector<RectC>& out, void* imagePtr, HAARMEM& memory,
                             HaarClassifierCascade* cascade, float scaleFactor, SizeC minSize,
                             SizeC maxSize, int32_t, int32_t selector, int32_t computeFeatures,
                             int32_t mode, int32_t maxStages) {
  if (!cascade || !cascade->hid) return;
  HidHaarClassifierCascade* hid = cascade->hid;
  MatC* image = static_cast<MatC*>(imagePtr);

  const int32_t savedCount = hid->count;
  const bool limited = maxStages > 0 && maxStages < cascade->count && maxStages < hid->count;
  if (limited) {
    cascade->count = maxStages;
    hid->count = maxStages;
  }
  struct Restore {
    bool on;
    HaarClassifierCascade* c;
    int32_t n;
    ~Restore() {
      if (on) c->count = c->hid->count = n;
    }
  } restore{limited, cascade, savedCount};

  if (image && selector >= 0 && selector <= 2) {
    ROCPS& slot = memory.rocps[2 - selector];
    if (computeFeatures) GetFeature(image, slot, hid->hasSecondChannel, mode);
    memory.work = slot;
  }
  ROCPS& work = memory.work;
  if (!image || !HasData(work.chan0Sum) || !HasData(work.graySqSum) || !HasData(work.graySum) ||
      (hid->hasSecondChannel && !HasData(work.chan1Sum)))
    return;
  const int32_t cols = image->cols, rows = image->rows;
  // Images left by an earlier scan of another region size would be read
  // out of bounds.
  for (const MatC* m : {work.chan0Sum, work.graySqSum, work.graySum,
                        hid->hasSecondChannel ? work.chan1Sum : work.chan0Sum})
    if (m->rows != rows + 1 || m->cols != cols + 1) return;
  // Steps are counted in 32-bit elements, not bytes.
  work.sumStep = work.chan0Sum->step / 4;
  work.sqSumStep = work.graySqSum->step / 4;
  if (maxSize.width == 0 || maxSize.height == 0) maxSize = SizeC{cols, rows};

  const int32_t W = cascade->origWindow.width, H = cascade->origWindow.height;
  // Counts scales while the window stays more than 10 pixels smaller than the image on both axes.
  // Example: a 24x24 window, a 100x60 image and factor 1.2 give scales 1 to about 2.07, five in
  // all.
  int32_t n = 0;
  float f = 1.0f;
  while (static_cast<float>(W) * f < static_cast<float>(cols - 10) &&
         static_cast<float>(H) * f < static_cast<float>(rows - 10)) {
    ++n;
    f *= scaleFactor;
    if (!(scaleFactor > 1.0f)) break;  // a factor of 1 or less would never end
  }
  f = 1.0f;
  for (int32_t i = 0; i < n; ++i, f *= scaleFactor) {
    // Positions are never closer than 1.5 pixels, and endX and endY count grid points rather than
    // pixels.
    const float ystep = f > kMinScanStep ? f : kMinScanStep;
    const int32_t winW = Round(static_cast<float>(W) * f);
    const int32_t winH = Round(static_cast<float>(H) * f);
    const int32_t endX = Round(static_cast<float>(cols - winW) / ystep);
    const int32_t endY = Round(static_cast<float>(rows - winH) / ystep);
    // Scales outside the size limits are skipped but still advance the factor.
    if (winW < minSize.width || winW > maxSize.width || winH < minSize.height || winH > maxSize.height)
      continue;
    SetImagesForHaarClassifierCascade(cascade, work.chan0Sum, work.graySqSum, work.chan1Sum,
                                      work.graySum, f);
    HaarDetectObject_ScaleCascade_Invoker(work, RangeC{0, endY}, cascade, SizeC{winW, winH},
                                          RangeC{0, endX}, ystep, 0, nullptr, nullptr, out, 0,
                                          SizeC{}, SizeC{});
  }
}
