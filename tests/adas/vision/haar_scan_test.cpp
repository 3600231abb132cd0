// The fixed-point Haar scan, checked window by window against a
// straightforward evaluation written from the same rules: rectangle sums
// taken pixel by pixel, no integral images, 64-bit arithmetic throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "haar_cascade.h"
#include "haar_scan.h"
#include "mat_c.h"

namespace {

// ---- test cascades ----

struct Tables {
  CascadePara para{};
  std::vector<StagePara> stages;
  std::vector<FeaturePara> features;
  std::vector<HaarFeature> rects;
};

// Owns the detector built from t and frees it at scope exit; Oracle reads the same Tables, so both
// evaluations start from identical input.
struct Detector {
  HaarDetector* d = nullptr;
  explicit Detector(const Tables& t) {
    LoadCascadeData(d, t.para, t.stages.data(), t.features.data(), t.rects.data());
  }
  ~Detector() { ReleaseHaarDetector(d); }
  HaarClassifierCascade* cascade() const { return d->cascade; }
};

// Builds a random chain of stages over a W×H window of 6 to 14 pixels each way. Each stage gets 1
// to 4 features and a threshold from -0.6 to 0.6 in steps of 0.12.
Tables RandomCascade(std::mt19937& rng, int stages, bool secondChannel) {
  Tables t;
  const int W = 6 + static_cast<int>(rng() % 9), H = 6 + static_cast<int>(rng() % 9);
  int total = 0;
  for (int s = 0; s < stages; ++s) {
    const int count = 1 + static_cast<int>(rng() % 4);
    // Lenient early stages, stricter later ones: windows end at every depth.
    const float thr = -0.6f + 0.12f * static_cast<float>(rng() % 11);
    t.stages.push_back(StagePara{count, thr, -1, s + 1 < stages ? s + 1 : -1, s - 1});
    for (int k = 0; k < count; ++k) {
      HaarFeature f{};
      f.channel = secondChannel ? static_cast<int32_t>(rng() % 2) : 0;
      // Type 0 is two columns with the left one weighted 2, type 1 is three columns with the
      // middle one weighted 3, and type 2 is a 2×2 grid with two diagonal cells weighted 2.
      const int type = static_cast<int>(rng() % 3);
      const int mx = type == 1 ? 3 : 2, my = type == 2 ? 2 : 1;
      // cw ≤ W/mx keeps the whole feature width cw·mx within W, and x then ranges over 0..W-cw·mx.
      // For example, with W 10 and type 1, cw is 1 to 3, and cw 3 allows x of 0 or 1.
      const int cw = 1 + static_cast<int>(rng() % (W / mx)), ch = 1 + static_cast<int>(rng() % (H / my));
      const int x = static_cast<int>(rng() % (W - cw * mx + 1)), y = static_cast<int>(rng() % (H - ch * my + 1));
      auto r = [](int a, int b, int c, int d, int w) {
        return HaarRect{static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                        static_cast<uint8_t>(d), static_cast<int16_t>(w)};
      };
      f.rect[0] = r(x, y, cw * mx, ch * my, -1);
      if (type == 0) f.rect[1] = r(x, y, cw, ch, 2);
      if (type == 1) f.rect[1] = r(x + cw, y, cw, ch, 3);
      if (type == 2) {
        f.rect[1] = r(x, y, cw, ch, 2);
        f.rect[2] = r(x + cw, y + ch, cw, ch, 2);
      }
      t.rects.push_back(f);
      // Feature thresholds fall in [-0.125, 0.125] and both alphas in [-0.4, 0.599], so votes of
      // either sign occur.
      const float thrF = (static_cast<float>(rng() % 2001) - 1000.0f) / 8000.0f;
      const float a = (static_cast<float>(rng() % 1000) - 400.0f) / 1000.0f;
      const float b = (static_cast<float>(rng() % 1000) - 400.0f) / 1000.0f;
      t.features.push_back(FeaturePara{thrF, 0, -1, a, b});
      ++total;
    }
  }
  // The feature count is the sum over all stages, matching what the loader expects.
  t.para = CascadePara{total, kHaarCascadeTag, stages, W, H, 0, 0, 0.0f};
  return t;
}

// ---- the straightforward evaluation ----

int Round(float product) { return static_cast<int>(static_cast<double>(product) + 0.5); }

struct Oracle {
  int rows, cols, shift;
  std::vector<int> gray, ch[2];
  const Tables& t;

  Oracle(const std::vector<uint8_t>& img, int r, int c, int mode, const Tables& tables)
      : rows(r), cols(c), t(tables) {
    gray.assign(img.begin(), img.end());
    // The shift is the bit length of ceil(rows·cols·255² / INT32_MAX), applied when that ratio
    // exceeds 1. For 310×310 the ratio is 2.91, ceil gives 3 (binary 11), so shift is 2; the
    // smaller test images give 0.
    const float q = static_cast<float>(rows * 65025.0 * cols / 2147483647.0);
    shift = 0;
    if (q > 1.0f) {
      int cc = static_cast<int>(std::ceil(q));
      while (cc) {
        ++shift;
        cc >>= 1;
      }
    }
    // Gradients are |left − right| and |up − down|, clipped at 120. The first and last columns of
    // gx and the first and last rows of gy stay 0.
    std::vector<int> gx(rows * cols, 0), gy(rows * cols, 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 1; x < cols - 1; ++x)
        gx[y * cols + x] = std::min(120, std::abs(gray[y * cols + x - 1] - gray[y * cols + x + 1]));
    for (int y = 1; y < rows - 1; ++y)
      for (int x = 0; x < cols; ++x)
        gy[y * cols + x] = std::min(120, std::abs(gray[(y - 1) * cols + x] - gray[(y + 1) * cols + x]));
    // Mode 0 uses both gradients, mode 1 the horizontal gradient and gray, mode 2 gray and the
    // vertical gradient, and mode 3 gray twice.
    ch[0] = (mode == 0 || mode == 1) ? gx : gray;
    ch[1] = (mode == 0 || mode == 2) ? gy : gray;
  }

  // In the squared sum, each pixel's square is shifted before it is added, so the sum is truncated
  // per pixel rather than once at the end.
  int64_t Box(const std::vector<int>& im, int x, int y, int w, int h, bool squared) const {
    int64_t s = 0;
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx) {
        const int p = im[yy * cols + xx];
        s += squared ? ((p * p) >> shift) : p;
      }
    return s;
  }

  // 1 detected, 0 window test or stage 0, -i stage i.
  int Window(int ix, int iy, float f, int stageCount) const {
    const int W = t.para.windowWidth, H = t.para.windowHeight;
    // The normalisation box skips a border of Round(f) pixels and covers (W−2)×(H−2) scaled; at f
    // 1 and a 10×8 window it is 8×6 from offset 1.
    const int o = Round(f), ew = Round(static_cast<float>(W - 2) * f), eh = Round(static_cast<float>(H - 2) * f);
    const int64_t area = static_cast<int64_t>(ew) * eh;
    // The mean is truncated by integer division; windows with a mean of 5 or less, or an integer
    // standard deviation of 1 or less, fail before any stage.
    const int mean = static_cast<uint8_t>(Box(gray, ix + o, iy + o, ew, eh, false) / area);
    if (mean <= 5) return 0;
    const int64_t var = (Box(gray, ix + o, iy + o, ew, eh, true) << shift) / area - mean * mean;
    // A variance that is negative or above 65024 is treated as a standard deviation of 1, which
    // the next line rejects.
    const int64_t nf = (var < 0 || var > 65024) ? 1 : static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(var))));
    if (nf <= 1) return 0;
    size_t j = 0;
    for (int s = 0; s < stageCount; ++s) {
      const StagePara& st = t.stages[s];
      int64_t sum = 0;
      for (int k = 0; k < st.count; ++k, ++j) {
        const HaarFeature& hf = t.rects[j];
        const FeaturePara& fp = t.features[j];
        // The third rectangle counts only when its weight, width and height are all nonzero, the
        // same rule the loader test checks.
        const bool third = hf.rect[2].weight && hf.rect[2].width && hf.rect[2].height;
        int64_t rs[3] = {0, 0, 0};
        int64_t area0 = 0, num = 0;
        for (int r = 0; r < (third ? 3 : 2); ++r) {
          const HaarRect& hr = hf.rect[r];
          const int x = Round(hr.x * f), y = Round(hr.y * f), w = Round(hr.width * f), h = Round(hr.height * f);
          rs[r] = Box(ch[hf.channel], ix + x, iy + y, w, h, false);
          if (r == 0) area0 = static_cast<int64_t>(w) * h;
          else num += static_cast<int64_t>(w) * h * hr.weight * 1024;
        }
        // The outer weight is rescaled so the feature sums to zero on a flat patch. For an outer
        // 20×8 (area 160) with an inner 10×8 weighted 2, num = 80·2·1024 = 163840 and w0 = −1024;
        // every random type gives −1024 at f 1, but rounded scaled sizes can change it.
        const int64_t w0 = static_cast<int64_t>(-static_cast<float>(num) / static_cast<float>(area0));
        int64_t value = rs[0] * w0;
        for (int r = 1; r < (third ? 3 : 2); ++r) value += rs[r] * hf.rect[r].weight * 1024;
        const int64_t thr1024 = static_cast<int64_t>(fp.threshold * 1024.0);
        // Instead of dividing the value by area and standard deviation, the threshold is
        // multiplied by both; the votes are alpha·128 truncated toward zero.
        sum += value < nf * thr1024 * area ? static_cast<int>(fp.alpha0 * 128.0f)
                                           : static_cast<int>(fp.alpha1 * 128.0f);
      }
      // Subtracting 0.0001 before scaling: −1.3935 becomes −1.3936·128 = −178.38 → −178.
      if (sum < static_cast<int>((st.threshold - 0.0001f) * 128.0f)) return -s;
    }
    return 1;
  }

  std::vector<RectC> Scan(float factor, SizeC minSize, SizeC maxSize, int maxStages) const {
    const int W = t.para.windowWidth, H = t.para.windowHeight;
    int stageCount = t.para.stageCount;
    // maxStages caps the stages evaluated only when it is positive and below the cascade's count.
    if (maxStages > 0 && maxStages < stageCount) stageCount = maxStages;
    // A zero maxSize width or height leaves the window size unbounded apart from the image itself.
    if (maxSize.width == 0 || maxSize.height == 0) maxSize = SizeC{cols, rows};
    std::vector<RectC> hits;
    std::vector<float> scales;
    // Scales grow from 1 while both scaled window sides stay more than 10 pixels short of the
    // image sides.
    for (float f = 1.0f; static_cast<float>(W) * f < static_cast<float>(cols - 10) &&
                         static_cast<float>(H) * f < static_cast<float>(rows - 10);
         f *= factor)
      scales.push_back(f);
    for (float f : scales) {
      // Windows move by the scale factor, but never by less than 1.5 pixels.
      const float step = f > 1.5f ? f : 1.5f;
      const int ww = Round(W * f), wh = Round(H * f);
      // Sizes outside the bounds are skipped with continue, so larger scales are still tried.
      if (ww < minSize.width || ww > maxSize.width || wh < minSize.height || wh > maxSize.height) continue;
      // The grid counts are rounded quotients. For example, (21−10)/1.5 = 7.33 gives 7 positions.
      const int endX = Round(static_cast<float>(cols - ww) / step), endY = Round(static_cast<float>(rows - wh) / step);
      for (int y = 0; y < endY; ++y) {
        const int iy = Round(y * step);
        for (int x = 0; x < endX;) {
          const int ix = Round(x * step);
          const int r = Window(ix, iy, f, stageCount);
          if (r == 1) hits.push_back(RectC{ix, iy, ww, wh});
          // After a hit the scan moves one step. A window that fails the window test or stages 0
          // to 3 skips 3 steps, stages 4 to 6 skip 2, and deeper failures skip 1; for example r =
          // −5 skips 2.
          x += r == 1 ? 1 : r >= -3 ? 3 : r >= -6 ? 2 : 1;
        }
      }
    }
    return hits;
  }
};

// ---- helpers ----

struct ScanMemory {
  // Frees the eight buffers of every slot that a scan may have allocated in mem.
  HAARMEM mem{};
  ~ScanMemory() {
    for (ROCPS& s : mem.rocps)
      for (MatC** m : {&s.spare[0], &s.spare[1], &s.chan0Sum, &s.chan1Sum, &s.graySqSum, &s.graySum,
                       &s.chan0Img, &s.chan1Img})
        ReleaseMatC(m);
  }
};

struct Image {
  std::vector<uint8_t> px;
  MatC* hdr;
  // The header borrows px's storage, so the pixels must stay alive and unmoved while hdr is used.
  Image(std::vector<uint8_t> p, int rows, int cols) : px(std::move(p)) {
    hdr = CreateMatHeaderC(rows, cols, kMat8U);
    hdr->data = px.data();
  }
  ~Image() { ReleaseMatC(&hdr); }
};

std::vector<uint8_t> Noise(std::mt19937& rng, int rows, int cols, int lo, int hi) {
  std::vector<uint8_t> p(rows * cols);
  // Draws values uniformly from [lo, hi] inclusive.
  for (auto& v : p) v = static_cast<uint8_t>(lo + static_cast<int>(rng() % (hi - lo + 1)));
  return p;
}

// Smooth blobs over noise, with a flat patch: windows end at every depth.
std::vector<uint8_t> Scene(std::mt19937& rng, int rows, int cols) {
  std::vector<uint8_t> p(rows * cols);
  const float fx = 0.1f + static_cast<float>(rng() % 50) / 100.0f, fy = 0.1f + static_cast<float>(rng() % 50) / 100.0f;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // Values are 120 ± 70 times a product of sine and cosine, plus noise from −20 to 20, clamped
      // to 0..255.
      const float v = 120 + 70 * std::sin(x * fx) * std::cos(y * fy) + static_cast<float>(rng() % 41) - 20;
      p[y * cols + x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  // The quarter-size flat patch of value 90 has zero variance and zero gradient, so windows inside
  // it fail the window test.
  const int fw = cols / 4, fh = rows / 4, fx0 = static_cast<int>(rng() % (cols - fw)), fy0 = static_cast<int>(rng() % (rows - fh));
  for (int y = fy0; y < fy0 + fh; ++y)
    for (int x = fx0; x < fx0 + fw; ++x) p[y * cols + x] = 90;
  return p;
}

// The comparison is order-sensitive, so the scan must emit hits in the Oracle's order: by scale,
// then row, then column.
bool SameRects(const std::vector<RectC>& a, const std::vector<RectC>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width || a[i].height != b[i].height)
      return false;
  return true;
}

// ---- tests ----

TEST(HaarScan, RandomCascadesMatchTheStraightforwardEvaluation) {
  // A fixed seed makes the 40 random rounds repeat exactly.
  std::mt19937 rng(20240307);
  const float factors[] = {1.1f, 1.2f, 1.25f, 1.5f};
  size_t totalHits = 0;
  for (int round = 0; round < 40; ++round) {
    const int stages = 3 + static_cast<int>(rng() % 10);
    // Every third round has no second channel. Mode and factor cycle with the round number, every
    // fifth round bounds the width to half the image, and rounds 1, 7, 13 and so on stop after 2
    // stages.
    const bool second = round % 3 != 0;
    const Tables t = RandomCascade(rng, stages, second);
    const int rows = 26 + static_cast<int>(rng() % 40), cols = 26 + static_cast<int>(rng() % 60);
    Image img(Scene(rng, rows, cols), rows, cols);
    const int mode = round % 4;
    const float factor = factors[round % 4];
    const SizeC minSize{t.para.windowWidth + static_cast<int>(rng() % 3), 0};
    const SizeC maxSize = round % 5 == 0 ? SizeC{cols / 2, rows} : SizeC{0, 0};
    const int maxStages = round % 6 == 1 ? 2 : 0;
    Detector det(t);
    ScanMemory mem;
    std::vector<RectC> hits = {RectC{-1, -1, -1, -1}};  // appended to, never cleared
    // The selector round % 3 picks the slot, and the 1 after it asks for features to be computed.
    HaarDetectObjectsForROC(hits, img.hdr, mem.mem, det.cascade(), factor, minSize, maxSize, 0,
                            round % 3, 1, mode, maxStages);
    ASSERT_EQ(hits.front().x, -1);
    hits.erase(hits.begin());
    const Oracle oracle(img.px, rows, cols, mode, t);
    const std::vector<RectC> expect = oracle.Scan(factor, minSize, maxSize, maxStages);
    ASSERT_TRUE(SameRects(hits, expect)) << "round " << round << ": " << hits.size() << " vs " << expect.size();
    totalHits += hits.size();
  }
  EXPECT_GT(totalHits, 100u);  // the comparison covered real detections
}

// A cascade whose first `pass` stages accept every window and whose other
// stages reject every window.
Tables AcceptThenReject(int W, int H, int stages, int pass) {
  Tables t;
  for (int s = 0; s < stages; ++s) {
    // Both alphas are 1.0, so each stump votes +128 whatever the pixels. A −5 threshold (−640)
    // passes it and a +5 threshold (640) rejects it, so only the window test depends on the image.
    t.stages.push_back(StagePara{1, s < pass ? -5.0f : 5.0f, -1, s + 1 < stages ? s + 1 : -1, s - 1});
    HaarFeature f{};
    // Channels alternate between stages, so both are read.
    f.channel = s % 2;
    f.rect[0] = HaarRect{0, 0, static_cast<uint8_t>(W), static_cast<uint8_t>(H), -1};
    f.rect[1] = HaarRect{0, 0, static_cast<uint8_t>(W / 2), static_cast<uint8_t>(H), 2};
    t.rects.push_back(f);
    t.features.push_back(FeaturePara{0.0f, 0, -1, 1.0f, 1.0f});
  }
  t.para = CascadePara{stages, kHaarCascadeTag, stages, W, H, 0, 0, 0.0f};
  return t;
}

TEST(HaarScan, WindowTestAndRegionSize) {
  std::mt19937 rng(5);
  const Tables t = AcceptThenReject(10, 8, 4, 4);
  const struct {
    const char* what;
    int rows, cols, lo, hi;
    bool hits;
  } cases[] = {
      {"bright noise", 40, 40, 20, 240, true},
      {"uniform", 40, 40, 128, 128, false},
      {"mean of 5 or less", 40, 40, 0, 10, false},  // mean about 5
      {"width at most window + 10", 40, 20, 20, 240, false},
      {"height at most window + 10", 18, 60, 20, 240, false},
      {"just wide enough", 19, 21, 20, 240, true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> px = Noise(rng, c.rows, c.cols, c.lo, c.hi);
    // Capping at 5 keeps every pixel, and so the mean, at 5 or below.
    if (c.hi == 10)
      for (auto& v : px) v = static_cast<uint8_t>(v > 5 ? 5 : v);
    Image img(px, c.rows, c.cols);
    Detector det(t);
    ScanMemory mem;
    std::vector<RectC> hits;
    HaarDetectObjectsForROC(hits, img.hdr, mem.mem, det.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 1, 0, 0);
    EXPECT_EQ(!hits.empty(), c.hits) << c.what;
  }
}

TEST(HaarScan, MaxSizeZeroAllowsEveryWindowSize) {
  std::mt19937 rng(9);
  const Tables t = AcceptThenReject(8, 8, 2, 2);
  Image img(Noise(rng, 60, 70, 30, 220), 60, 70);
  Detector det(t);
  ScanMemory mem;
  std::vector<RectC> open, bounded, small;
  HaarDetectObjectsForROC(open, img.hdr, mem.mem, det.cascade(), 1.2f, SizeC{8, 8}, SizeC{0, 0}, 0, 0, 1, 0, 0);
  HaarDetectObjectsForROC(bounded, img.hdr, mem.mem, det.cascade(), 1.2f, SizeC{8, 8}, SizeC{70, 60}, 0, 0, 1, 0, 0);
  HaarDetectObjectsForROC(small, img.hdr, mem.mem, det.cascade(), 1.2f, SizeC{12, 12}, SizeC{20, 20}, 0, 0, 1, 0, 0);
  // A maxSize equal to the 70×60 image gives the same hits as an unbounded one.
  EXPECT_TRUE(SameRects(open, bounded));
  int largest = 0;
  for (const RectC& r : open) largest = std::max(largest, r.width);
  // Scales run while 8·f < 50, up to f = 1.2^10 ≈ 6.19, so the largest window is about 50 wide.
  EXPECT_GT(largest, 40);
  // Sizes outside the bounds are skipped, the scan goes on past them.
  ASSERT_FALSE(small.empty());
  // 8·1.2^n rounds to 12, 14, 17 and 20 for n = 2 to 5, so the smaller sizes are skipped and the
  // scan continues to these.
  for (const RectC& r : small) {
    EXPECT_GE(r.width, 12);
    EXPECT_LE(r.width, 20);
  }
}

TEST(HaarScan, StageLimitLastsOneCall) {
  std::mt19937 rng(11);
  // The first 10 of 20 stages pass, so a limit of 10 accepts windows and no limit rejects them all
  // at stage 10.
  const Tables t = AcceptThenReject(10, 10, 20, 10);
  Image img(Noise(rng, 40, 40, 30, 220), 40, 40);
  Detector det(t);
  ScanMemory mem;
  std::vector<RectC> limited, full;
  HaarDetectObjectsForROC(limited, img.hdr, mem.mem, det.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 1, 0, 10);
  EXPECT_FALSE(limited.empty());
  // The limit is not left in the cascade after the call.
  EXPECT_EQ(det.cascade()->count, 20);
  EXPECT_EQ(det.cascade()->hid->count, 20);
  HaarDetectObjectsForROC(full, img.hdr, mem.mem, det.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 1, 0, 0);
  EXPECT_TRUE(full.empty());
  // Restored on the early way out too (no image).
  HaarDetectObjectsForROC(full, nullptr, mem.mem, det.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 1, 0, 10);
  EXPECT_EQ(det.cascade()->count, 20);
  EXPECT_EQ(det.cascade()->hid->count, 20);
}

TEST(HaarScan, SlotsAreSharedBetweenCascadesAndSelectedInReverse) {
  std::mt19937 rng(13);
  const Tables ta = RandomCascade(rng, 4, true), tb = RandomCascade(rng, 5, true);
  Image img(Scene(rng, 50, 60), 50, 60);
  Image other(Scene(rng, 50, 60), 50, 60);
  Detector a(ta), b(tb);
  ScanMemory mem;
  std::vector<RectC> first, reused, fresh;
  HaarDetectObjectsForROC(first, img.hdr, mem.mem, a.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 1, 0, 0);
  EXPECT_EQ(mem.mem.rocps[2].ready, 1);  // selector 0 -> slot 2
  EXPECT_EQ(mem.mem.rocps[0].ready, 0);
  // Another cascade on the same slot without recomputing sees the first image,
  // whatever pixels the header now points at.
  HaarDetectObjectsForROC(reused, other.hdr, mem.mem, b.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 0, 0, 0);
  // The expected hits are cascade b run on the first image in mode 0.
  const Oracle onFirst(img.px, 50, 60, 0, tb);
  EXPECT_TRUE(SameRects(reused, onFirst.Scan(1.2f, SizeC{0, 0}, SizeC{0, 0}, 0)));
  // A slot never computed yields nothing.
  HaarDetectObjectsForROC(fresh, img.hdr, mem.mem, b.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 1, 0, 0, 0);
  EXPECT_TRUE(fresh.empty());
  HaarDetectObjectsForROC(fresh, img.hdr, mem.mem, b.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 2, 1, 0, 0);
  EXPECT_EQ(mem.mem.rocps[0].ready, 1);  // selector 2 -> slot 0
}

TEST(HaarScan, ScaleFactorOfOneScansOneScaleAndEnds) {
  std::mt19937 rng(23);
  const Tables t = AcceptThenReject(8, 8, 2, 2);
  Image img(Noise(rng, 40, 40, 30, 220), 40, 40);
  Detector det(t);
  ScanMemory mem;
  // A factor of 1 or less gives only the unscaled 8-wide windows, and the call still returns.
  for (float factor : {1.0f, 0.8f, -1.0f}) {
    std::vector<RectC> hits;
    HaarDetectObjectsForROC(hits, img.hdr, mem.mem, det.cascade(), factor, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 1, 0, 0);
    ASSERT_FALSE(hits.empty());
    for (const RectC& r : hits) EXPECT_EQ(r.width, 8);
  }
}

TEST(HaarScan, ReusedImagesOfAnotherSizeAddNothing) {
  std::mt19937 rng(17);
  const Tables t = AcceptThenReject(8, 8, 2, 2);
  Image small(Noise(rng, 30, 30, 30, 220), 30, 30), large(Noise(rng, 60, 80, 30, 220), 60, 80);
  Detector det(t);
  ScanMemory mem;
  std::vector<RectC> hits;
  HaarDetectObjectsForROC(hits, small.hdr, mem.mem, det.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 1, 0, 0);
  hits.clear();
  // Features were computed for the 30×30 image; reusing them with a 60×80 header yields no hits.
  HaarDetectObjectsForROC(hits, large.hdr, mem.mem, det.cascade(), 1.2f, SizeC{0, 0}, SizeC{0, 0}, 0, 0, 0, 0, 0);
  EXPECT_TRUE(hits.empty());
}

TEST(HaarFeatures, GradientsAreClippedWithZeroBorders) {
  // The rows are {10,20,200,40} twice, then zeros. The horizontal gradient of row 0 is 0, |10−200|
  // = 190 → 120, |20−40| = 20, 0. The vertical gradient of row 1 is |row 0 − row 2| = 10, 20, 200
  // → 120, 40.
  std::vector<uint8_t> px = {10, 20, 200, 40, 10, 20, 200, 40, 0, 0, 0, 0};
  Image img(px, 3, 4);
  ROCPS slot{};
  // Arguments: channel-1 sums requested, mode 0.
  GetFeature(img.hdr, slot, 1, 0);
  ASSERT_TRUE(slot.chan0Img && slot.chan1Img);
  const uint8_t* g0 = slot.chan0Img->data;
  EXPECT_EQ((std::vector<int>{g0[0], g0[1], g0[2], g0[3]}), (std::vector<int>{0, 120, 20, 0}));
  const uint8_t* g1 = slot.chan1Img->data;
  EXPECT_EQ((std::vector<int>{g1[0], g1[4], g1[5], g1[6], g1[7], g1[8]}), (std::vector<int>{0, 10, 20, 120, 40, 0}));
  // channel 0 integral bottom-right = sum of the gradient image
  const int32_t* s0 = reinterpret_cast<const int32_t*>(slot.chan0Sum->data + slot.chan0Sum->step * 3);
  EXPECT_EQ(s0[4], 2 * (120 + 20));
  for (MatC** m : {&slot.chan0Sum, &slot.chan1Sum, &slot.graySqSum, &slot.graySum, &slot.chan0Img, &slot.chan1Img})
    ReleaseMatC(m);
}

TEST(HaarFeatures, BuffersAreReshapedWhileTheyFit) {
  std::mt19937 rng(19);
  Image big(Noise(rng, 40, 60, 0, 255), 40, 60), small(Noise(rng, 20, 30, 0, 255), 20, 30),
      larger(Noise(rng, 50, 70, 0, 255), 50, 70);
  ROCPS slot{};
  GetFeature(big.hdr, slot, 0, 0);
  // Capacity is the pixel count, 40·60 = 2400.
  EXPECT_EQ(slot.capacity, 2400);
  EXPECT_EQ(slot.chan1Sum, nullptr);  // no second channel asked for
  EXPECT_NE(slot.chan1Img, nullptr);  // the mode's image buffers are made all the same
  MatC* sum = slot.chan0Sum;
  uint8_t* data = sum->data;
  GetFeature(small.hdr, slot, 1, 0);  // fits: reshaped, missing channel 1 created
  EXPECT_EQ(slot.chan0Sum, sum);
  EXPECT_EQ(sum->data, data);
  // 20×30 is within capacity, so the same buffer is reshaped to 21 rows with 31 int32 entries per
  // row.
  EXPECT_EQ(sum->rows, 21);
  EXPECT_EQ(sum->step, 31 * 4);
  ASSERT_NE(slot.chan1Sum, nullptr);
  EXPECT_EQ(slot.capacity, 2400);
  GetFeature(big.hdr, slot, 1, 0);  // back to full size in the new channel-1 buffer
  const int32_t* last = reinterpret_cast<const int32_t*>(slot.chan1Sum->data + slot.chan1Sum->step * 40);
  int64_t expect = 0;
  // Rows 0 and 39 of the vertical gradient are zero, so only rows 1 to 38 add to the sum.
  for (int y = 1; y < 39; ++y)
    for (int x = 0; x < 60; ++x) expect += std::min(120, std::abs(big.px[(y - 1) * 60 + x] - big.px[(y + 1) * 60 + x]));
  EXPECT_EQ(last[60], expect);
  GetFeature(larger.hdr, slot, 1, 3);  // grows: everything re-created, mode 3 makes no channel images
  // 50·70 = 3500 exceeds 2400, so capacity grows to the new pixel count.
  EXPECT_EQ(slot.capacity, 3500);
  EXPECT_EQ(slot.chan0Img, nullptr);
  EXPECT_EQ(slot.chan1Img, nullptr);
  const int32_t* g = reinterpret_cast<const int32_t*>(slot.graySum->data + slot.graySum->step * 50);
  const int32_t* c0 = reinterpret_cast<const int32_t*>(slot.chan0Sum->data + slot.chan0Sum->step * 50);
  EXPECT_EQ(g[70], c0[70]);  // channel 0 is the gray image in mode 3
  for (MatC** m : {&slot.chan0Sum, &slot.chan1Sum, &slot.graySqSum, &slot.graySum, &slot.chan0Img, &slot.chan1Img})
    ReleaseMatC(m);
}

TEST(HaarScan, LargeWindowsDoNotOverflow) {
  // Vertical stripes two pixels wide: the horizontal gradient is 120
  // everywhere, so a 9-weighted centre of a 280-pixel window sums far
  // beyond 32 bits once multiplied by its weight.
  const int rows = 310, cols = 310;
  std::vector<uint8_t> px(rows * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) px[y * cols + x] = (x / 2) % 2 ? 255 : 0;
  Tables t;
  HaarFeature f{};
  f.rect[0] = HaarRect{0, 0, 24, 24, -1};
  f.rect[1] = HaarRect{8, 8, 8, 8, 9};
  t.rects = {f};
  t.features = {FeaturePara{0.01f, 0, -1, 1.0f, -1.0f}};
  t.stages = {StagePara{1, 0.5f, -1, -1, -1}};
  t.para = CascadePara{1, kHaarCascadeTag, 1, 24, 24, 0, 0, 0.0f};
  Image img(px, rows, cols);
  Detector det(t);
  ScanMemory mem;
  std::vector<RectC> hits;
  // With factor 1.5 and a minimum of 200, only f = 1.5^6 = 11.390625 qualifies: the window is
  // Round(273.375) = 273, and the centre is Round(91.125) = 91 square. 91²·120·9·1024 ≈ 9.2e9
  // exceeds 2^31.
  HaarDetectObjectsForROC(hits, img.hdr, mem.mem, det.cascade(), 1.5f, SizeC{200, 200}, SizeC{0, 0}, 0, 0, 1, 0, 0);
  const Oracle oracle(px, rows, cols, 0, t);
  const auto expect = oracle.Scan(1.5f, SizeC{200, 200}, SizeC{0, 0}, 0);
  ASSERT_FALSE(expect.empty());
  EXPECT_TRUE(SameRects(hits, expect)) << hits.size() << " vs " << expect.size();
}

}  // namespace
