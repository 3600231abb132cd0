// The LBP engine's context, resampling and feature image: the coverage the
// evaluators rely on, stale cells included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lbp_engine.h"
#include "lbp_models.h"

namespace {

struct Context {
  LBPContext* c;
  Context(int w, int h) : c(qkInitialLBPContext(w, h, nullptr, 4)) {}
  ~Context() { qkReleaseLBPContext(c); }
  // Feature image of `img` (w x h) with the source taken as already resampled.
  void Features(std::vector<uint8_t>& img, int w, int h) {
    c->resizeDst = img.data();
    c->scaledWidth = w;
    c->scaledHeight = h;
    qkComputeLBPImgScalar(c);
  }
  uint8_t Cell(int w, int x, int y, int byte) const { return c->lbpImage[2 * (y * w + x) + byte]; }
};

std::vector<uint8_t> Random(int w, int h, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(static_cast<size_t>(w * h));
  for (uint8_t& b : v) b = static_cast<uint8_t>(g());
  return v;
}

TEST(LbpHelpers, RoundHalvesAwayFromZeroAndFloorTruncates) {
  const struct {
    double v;
    int32_t r;
  } rounds[] = {{0.5, 1}, {-0.5, -1}, {1.49, 1}, {-1.5, -2}, {2047.5, 2048}, {0.0, 0}};
  for (const auto& c : rounds) EXPECT_EQ(qkRound(c.v), c.r) << c.v;
  EXPECT_EQ(qkFloor(-1.5f), -1);
  EXPECT_EQ(qkFloor(1.9f), 1);
}

TEST(LbpContextTest, HoldsZeroedBuffersAndCopiesOfTheFourModels) {
  for (auto create : {qkInitialLBPContext, qkInitialLBPContextTrack}) {
    LBPContext* c = create(64, 48, nullptr, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width, 64);
    EXPECT_EQ(c->scaledHeight, 48);
    EXPECT_EQ(c->detectIndex, 0);
    for (int i = 0; i < 2 * 64 * 48; ++i) ASSERT_EQ(c->lbpImage[i], 0);
    for (int i = 0; i < kLbpModelCount; ++i) {
      EXPECT_EQ(c->detectors[i].stages, lbpModels[i]->stages);
      EXPECT_EQ(c->detectors[i].stageCount, lbpModels[i]->stageCount);
      EXPECT_NE(&c->detectors[i], lbpModels[i]);  // a copy
    }
    qkReleaseLBPContext(c);
  }
  qkReleaseLBPContext(nullptr);
}

// Cells with true codes, per the strips: columns 2 .. last strip start + 12.
TEST(LbpFeatureImage, AFlatImageGives255InBothBytesOfEveryTrueCodeCell) {
  for (int w : {16, 27, 40}) {
    SCOPED_TRACE(w);
    const int h = 10;
    Context ctx(w, h);
    std::vector<uint8_t> flat(static_cast<size_t>(w * h), 77);
    ctx.Features(flat, w, h);
    int lastStrip = 0;
    while (lastStrip + 11 <= w - 16) lastStrip += 11;
    for (int y = 2; y <= h - 4; ++y)
      for (int x = 2; x <= lastStrip + 12; ++x) {
        ASSERT_EQ(ctx.Cell(w, x, y, 0), 255) << x << "," << y;
        ASSERT_EQ(ctx.Cell(w, x, y, 1), 255) << x << "," << y;
      }
  }
}

TEST(LbpFeatureImage, StripsWriteOnlyTheirCellsAndTheirTwoZeroCells) {
  struct Case {
    int w;
    int lastPadded;    // last column with a zero-padded code
    int zerosInRow;    // zero cells inside the row (the rest wrap to the next)
  };
  const Case cases[] = {{16, 15, 0}, {27, 26, 0}, {40, 37, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.w);
    const int w = k.w, h = 9;
    Context ctx(w, h);
    memset(ctx.c->lbpImage, 0xAB, static_cast<size_t>(2 * w * h));
    std::vector<uint8_t> img = Random(w, h, 7);
    ctx.Features(img, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool computedRow = y >= 2 && y <= h - 4;
        const bool written = computedRow && x >= 2 && x <= k.lastPadded;
        const bool zeroInRow = computedRow && k.zerosInRow == 2 && (x == k.lastPadded + 1 || x == k.lastPadded + 2);
        // Wrapped zero cells: cells 0 and 1 of the row after a computed row.
        const bool wrapped = k.zerosInRow == 0 && y >= 3 && y <= h - 3 && x <= 1;
        const uint8_t b0 = ctx.Cell(w, x, y, 0), b1 = ctx.Cell(w, x, y, 1);
        if (zeroInRow || wrapped) {
          EXPECT_EQ(b0 | b1, 0) << x << "," << y;
        } else if (!written) {
          EXPECT_EQ(b0, 0xAB) << x << "," << y;
          EXPECT_EQ(b1, 0xAB) << x << "," << y;
        }
      }
  }
  // Too narrow or too low: nothing is written.
  for (auto [w, h] : {std::pair{15, 20}, std::pair{30, 5}}) {
    Context ctx(w, h);
    memset(ctx.c->lbpImage, 0xAB, static_cast<size_t>(2 * w * h));
    std::vector<uint8_t> img = Random(w, h, 3);
    ctx.Features(img, w, h);
    for (int i = 0; i < 2 * w * h; ++i) ASSERT_EQ(ctx.c->lbpImage[i], 0xAB) << w << "x" << h;
  }
}

// Codes right of a strip's 16 columns see zeros: a bright right neighbour
// is lost at column x0 + 15 but counts at a column with a true code.
TEST(LbpFeatureImage, CodesNearTheStripEdgeSeeZerosBeyondIt) {
  const int w = 40, h = 8;
  Context ctx(w, h);
  std::vector<uint8_t> img(static_cast<size_t>(w * h), 50);
  for (int y = 0; y < h; ++y) img[static_cast<size_t>(y * w + 38)] = 200;  // right of column 37
  ctx.Features(img, w, h);
  // Column 37 = last strip (22) + 15: its right neighbour counts as 0.
  EXPECT_EQ(ctx.Cell(w, 37, 4, 0), 255 & ~(1 << 3 | 1 << 4 | 1 << 5));
}

TEST(LbpResize, SameSizeCopiesAndTheRightColumnsRoundUp) {
  Context ctx(640, 480);
  std::vector<uint8_t> src = Random(640, 480, 11), dst(640 * 480);
  ctx.c->resizeSrc = src.data();
  ctx.c->resizeDst = dst.data();
  ctx.c->srcWidth = 640;
  ctx.c->srcHeight = 480;
  ctx.c->scaledWidth = 640;
  ctx.c->scaledHeight = 480;
  qkResizeImageScalar(ctx.c);
  EXPECT_EQ(dst, src);

  // A flat 255 source: the vector columns lose the rounding term, the rest
  // keep it. 640 x 480 -> 533 x 400: columns 0..527 and 528..532.
  std::vector<uint8_t> bright(640 * 480, 255);
  ctx.c->resizeSrc = bright.data();
  ctx.c->scaledWidth = 533;
  ctx.c->scaledHeight = 400;
  qkResizeImageScalar(ctx.c);
  int truncated = 0;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 528; ++x) {
      ASSERT_GE(dst[static_cast<size_t>(y * 533 + x)], 254) << x;
      truncated += dst[static_cast<size_t>(y * 533 + x)] == 254;
    }
    for (int x = 528; x < 533; ++x) ASSERT_EQ(dst[static_cast<size_t>(y * 533 + x)], 255) << x << "," << y;
  }
  EXPECT_GT(truncated, 0);
}

}  // namespace
