// The vector forms of the resampling and the feature image give the bytes
// of the portable forms: random images of every small size over stale
// buffers, and every scale of a 640 x 480 pyramid walked in one context as
// a scan walks it. Built on this host over an emulation of the vector
// instructions, and for the 32-bit ARM target with the real ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "lbp_engine.h"

namespace {

// One path's buffers: a context of our own (no models needed).
struct Path {
  std::vector<uint8_t> scaled, lbp;
  LBPContext c{};
  Path(size_t cells, const std::vector<uint8_t>& stale)
      : scaled(cells, 0), lbp(stale.empty() ? std::vector<uint8_t>(2 * cells + 4, 0) : stale) {
    c.scaledImage = scaled.data();
    c.lbpImage = lbp.data();
  }
  ~Path() { free(c.resizeTables); }
};

// Pixels that often tie, so that the "greater or equal" bits are exercised.
std::vector<uint8_t> Picture(size_t n, std::mt19937& g) {
  std::vector<uint8_t> v(n);
  const bool levels = g() % 2;
  for (uint8_t& b : v) b = static_cast<uint8_t>(levels ? (g() % 4) * 60 + 15 : g());
  return v;
}

size_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return i;
  return a.size();
}

TEST(LbpVectorForms, FeatureImagesOfEverySmallSizeMatchByteForByte) {
  std::mt19937 g(54);
  for (int w = 15; w <= 41; ++w)
    for (int h = 5; h <= 50; ++h) {
      const size_t cells = static_cast<size_t>(w * h);
      std::vector<uint8_t> pixels = Picture(cells, g);
      std::vector<uint8_t> stale(2 * cells + 4);
      for (uint8_t& b : stale) b = static_cast<uint8_t>(g());
      Path scalar(cells, stale), vector(cells, stale);
      for (Path* p : {&scalar, &vector}) {
        p->c.resizeDst = pixels.data();
        p->c.scaledWidth = w;
        p->c.scaledHeight = h;
      }
      qkComputeLBPImgScalar(&scalar.c);
      qkComputeLBPImgVector(&vector.c);
      ASSERT_EQ(FirstDifference(scalar.lbp, vector.lbp), scalar.lbp.size()) << w << "x" << h;
    }
}

TEST(LbpVectorForms, ResamplingMatchesForEverySmallSizeAndScale) {
  std::mt19937 g(55);
  for (int w = 15; w <= 41; ++w)
    for (int h = 5; h <= 50; ++h) {
      std::vector<uint8_t> src = Picture(static_cast<size_t>(w * h), g);
      for (float f = 1.0f; f < 2.2f; f *= 1.2f) {
        const int dw = qkRound(static_cast<double>(static_cast<float>(w) / f));
        const int dh = qkRound(static_cast<double>(static_cast<float>(h) / f));
        Path scalar(static_cast<size_t>(dw * dh), {}), vector(static_cast<size_t>(dw * dh), {});
        for (Path* p : {&scalar, &vector}) {
          p->c.resizeSrc = src.data();
          p->c.srcWidth = w;
          p->c.srcHeight = h;
          p->c.resizeDst = p->scaled.data();
          p->c.scaledWidth = dw;
          p->c.scaledHeight = dh;
        }
        qkResizeImageScalar(&scalar.c);
        qkResizeImageVector(&vector.c);
        ASSERT_EQ(FirstDifference(scalar.scaled, vector.scaled), scalar.scaled.size())
            << w << "x" << h << " to " << dw << "x" << dh;
      }
    }
}

// Both buffers are carried from scale to scale, so stale cells of a wider
// scale stay where the next one does not write.
TEST(LbpVectorForms, EveryScaleOfA640By480PyramidMatches) {
  std::mt19937 g(56);
  const int W = 640, H = 480;
  std::vector<uint8_t> src = Picture(static_cast<size_t>(W * H), g);
  Path scalar(static_cast<size_t>(W * H), {}), vector(static_cast<size_t>(W * H), {});
  int scales = 0;
  for (float f = 1.0f; qkRound(static_cast<double>(24.0f * f)) <= H; f *= 1.2f, ++scales) {
    for (Path* p : {&scalar, &vector}) {
      p->c.resizeSrc = src.data();
      p->c.srcWidth = W;
      p->c.srcHeight = H;
      p->c.resizeDst = p->scaled.data();
      p->c.scaledWidth = qkRound(static_cast<double>(static_cast<float>(W) / f));
      p->c.scaledHeight = qkRound(static_cast<double>(static_cast<float>(H) / f));
    }
    qkResizeImageScalar(&scalar.c);
    qkComputeLBPImgScalar(&scalar.c);
    qkResizeImageVector(&vector.c);
    qkComputeLBPImgVector(&vector.c);
    ASSERT_EQ(FirstDifference(scalar.scaled, vector.scaled), scalar.scaled.size()) << "scale " << f;
    ASSERT_EQ(FirstDifference(scalar.lbp, vector.lbp), scalar.lbp.size()) << "scale " << f;
  }
  EXPECT_EQ(scales, 17);  // windows of 24 up to 24 x 1.2^16 = 444
}

}  // namespace
