// Matrix headers, data blocks and integral images.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mat_c.h"

namespace {

// Checks the C matrix layer: headers that carry step and type but no data, element sizes taken
// from depth and channel bits, 16-byte aligned data blocks with their reference counter stored
// just before them, release and reshaping, and the sum and squared-sum integral images of
// IntegralC. Integral results are compared with an inclusion-exclusion reference that reuses the
// shift IntegralC returns. Integrals ties one source header to two output tables and releases all
// three in its destructor.
TEST(MatrixHeader, CreatedHeaderCarriesTagStepAndNoData) {
  MatC* m = CreateMatHeaderC(3, 11, kMat32S);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, 0x42420000u | 0x4000u | 4u);
  // The step is the column count times the element size: 11 int32 columns make 44 bytes per row.
  EXPECT_EQ(m->step, 44);
  EXPECT_EQ(m->hdrRefcount, 1);
  EXPECT_EQ(m->data, nullptr);
  EXPECT_EQ(m->refcount, nullptr);
  // ReleaseMatC takes the handle's address so that it can null the caller's pointer as well as
  // drop the header.
  ReleaseMatC(&m);
  EXPECT_EQ(m, nullptr);
}

TEST(MatrixHeader, ElementSizeFollowsDepthAndChannels) {
  // The element size is the depth's size times the channel count held above the low three bits,
  // e.g. 6 | (3 << 3) is four channels of 8 bytes, 32 in all.
  const struct { int32_t type; int32_t size; } cases[] = {
      {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 8}, {7, 4},
      {0 | (2 << 3), 3}, {4 | (1 << 3), 8}, {6 | (3 << 3), 32},
  };
  for (const auto& c : cases) EXPECT_EQ(MatElemSizeC(c.type), c.size) << "type " << c.type;
}

TEST(MatrixHeader, HugeHeaderLosesContinuousFlag) {
  MatC* m = CreateMatHeaderC(50000, 50000, kMat8U);  // 2.5e9 bytes: negative in 32 bits
  // 50000 x 50000 = 2,500,000,000 bytes exceeds the 2,147,483,647 a signed 32-bit size can hold,
  // so the flag is dropped; 1,000,000 bytes keeps it.
  EXPECT_EQ(m->type & kMatContinuous, 0u);
  ReleaseMatC(&m);
  MatC* ok = CreateMatHeaderC(1000, 1000, kMat8U);
  EXPECT_NE(ok->type & kMatContinuous, 0u);
  ReleaseMatC(&ok);
}

TEST(MatrixData, BlockIsAlignedWithCounterSixteenBytesBefore) {
  MatC* m = CreateMatC(7, 13, kMat8U);
  ASSERT_NE(m->data, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m->data) % 16, 0u);
  // Counter and data share one block, with data exactly 16 bytes after the counter, so this offset
  // and the data alignment must hold together.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(m->refcount) + 16, m->data);
  EXPECT_EQ(*m->refcount, 1);
  // Every one of the 91 bytes is written, so a sanitizer would catch a block allocated too small.
  for (int i = 0; i < 7 * 13; ++i) m->data[i] = static_cast<uint8_t>(i);  // whole block usable
  ReleaseMatC(&m);
  EXPECT_EQ(m, nullptr);
}

TEST(MatrixData, EmptyOrOversizedHeadersGetNoBlock) {
  const struct { int32_t rows, cols, type; } cases[] = {
      {0, 10, kMat8U}, {10, 0, kMat8U},
      {65536, 65536, kMat8U},   // size wraps to 20 bytes in 32 bits
      {50000, 50000, kMat8U},   // beyond the 32-bit size range
      {40000, 20000, kMat32S},
  };
  for (const auto& c : cases) {
    // A header always comes back and only the block is withheld, so callers must check data for
    // null; 40000 x 20000 x 4 = 3,200,000,000 bytes is also past the signed range.
    MatC* m = CreateMatC(c.rows, c.cols, c.type);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data, nullptr) << c.rows << "x" << c.cols;
    EXPECT_EQ(m->refcount, nullptr);
    ReleaseMatC(&m);
  }
}

TEST(MatrixData, ReleasingWrapperLeavesCallerPixelsAndNullHandleIsIgnored) {
  std::vector<uint8_t> pixels(20 * 10, 77);
  MatC* m = CreateMatHeaderC(10, 20, kMat8U);
  // The vector owns these pixels; with no refcount on the header, releasing it frees only the
  // header.
  m->data = pixels.data();
  ReleaseMatC(&m);
  EXPECT_EQ(m, nullptr);
  for (uint8_t p : pixels) ASSERT_EQ(p, 77);
  MatC* none = nullptr;
  ReleaseMatC(&none);
  // A null handle and a null pointer inside a handle are both ignored, as is freeing a null block.
  ReleaseMatC(nullptr);
  FastFreeC(nullptr);
}

TEST(MatrixData, SharedBlockIsFreedByTheLastReference) {
  MatC* a = CreateMatC(4, 4, kMat8U);
  MatC* b = CreateMatHeaderC(4, 4, kMat8U);
  b->data = a->data;
  b->refcount = a->refcount;
  // Sharing needs the counter raised by hand to 2, so releasing a drops it to 1 and leaves the
  // block for b.
  ++*a->refcount;
  ReleaseMatC(&a);
  b->data[15] = 9;  // still alive (ASan would report a use after free)
  EXPECT_EQ(*b->refcount, 1);
  ReleaseMatC(&b);
}

TEST(MatrixHeader, ReshapeKeepsDataAndSetsStep) {
  MatC* m = CreateMatC(10, 20, kMat32S);
  uint8_t* data = m->data;
  // Reshaping recomputes step from the new columns (11 x 4 = 44) without reallocating, so the new
  // shape must fit the old block: 5 x 44 bytes here against 10 x 80.
  ChangeMatHeaderC(m, 5, 11, kMat32S);
  EXPECT_EQ(m->step, 44);
  EXPECT_EQ(m->rows, 5);
  EXPECT_EQ(m->cols, 11);
  EXPECT_EQ(m->data, data);
  ReleaseMatC(&m);
}

TEST(MatrixAlloc, AlignPtrRoundsUpToPowerOfTwo) {
  // Rounds up to the next multiple of the alignment: 0x1003 becomes 0x1010, while 0x1010 is
  // already a multiple of 16 and comes back unchanged.
  EXPECT_EQ(AlignPtrC(reinterpret_cast<void*>(0x1003), 16), reinterpret_cast<void*>(0x1010));
  EXPECT_EQ(AlignPtrC(reinterpret_cast<void*>(0x1010), 16), reinterpret_cast<void*>(0x1010));
  EXPECT_EQ(alignPtr(reinterpret_cast<void*>(0x1001), 4), reinterpret_cast<void*>(0x1004));
  for (uint32_t size : {1u, 3u, 16u, 1000u}) {
    void* p = FastMallocC(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    FastFreeC(p);
  }
}

// Reference by inclusion-exclusion over the neighbouring entries.
struct RefIntegral {
  // Both tables hold (w + 1) x (h + 1) 64-bit entries; row 0 and column 0 stay zero, the same
  // border IntegralC writes.
  std::vector<int64_t> sum, sq;
};

RefIntegral Reference(const std::vector<uint8_t>& img, int w, int h, int shift) {
  RefIntegral r;
  const int W = w + 1;
  r.sum.assign(W * (h + 1), 0);
  r.sq.assign(W * (h + 1), 0);
  for (int y = 1; y <= h; ++y)
    for (int x = 1; x <= w; ++x) {
      const int p = img[(y - 1) * w + (x - 1)];
      // Each entry adds its pixel to the entries above and to the left, minus the one diagonally
      // above-left that both of them already include.
      r.sum[y * W + x] = r.sum[(y - 1) * W + x] + r.sum[y * W + x - 1] - r.sum[(y - 1) * W + x - 1] + p;
      // Each square is shifted on its own before it is added: with shift 3 a pixel of 255 adds
      // 65025 >> 3 = 8128.
      r.sq[y * W + x] = r.sq[(y - 1) * W + x] + r.sq[y * W + x - 1] - r.sq[(y - 1) * W + x - 1] + ((p * p) >> shift);
    }
  return r;
}

// src wraps the caller's pixels without a block, so releasing it leaves them alone, while sum and
// sq get blocks one row and one column larger than the image.
struct Integrals {
  MatC* src;
  MatC* sum;
  MatC* sq;
  Integrals(int w, int h, const uint8_t* pixels, int sqType = kMat32S) {
    src = CreateMatHeaderC(h, w, kMat8U);
    src->data = const_cast<uint8_t*>(pixels);
    sum = CreateMatC(h + 1, w + 1, kMat32S);
    sq = CreateMatC(h + 1, w + 1, sqType);
  }
  ~Integrals() {
    ReleaseMatC(&src);
    ReleaseMatC(&sum);
    ReleaseMatC(&sq);
  }
  int32_t At(MatC* m, int x, int y) const {
    // Reads an int32 through the row step, so it only suits int32 tables; the double table is read
    // directly further down.
    return reinterpret_cast<int32_t*>(m->data + m->step * y)[x];
  }
};

TEST(Integral, SinglePixel) {
  const uint8_t p = 200;
  Integrals in(1, 1, &p);
  // IntegralC returns the shift applied to the squares; for a single pixel it is 0, and the border
  // row and column read zero.
  EXPECT_EQ(IntegralC(in.src, in.sum, in.sq, nullptr), 0);
  EXPECT_EQ(in.At(in.sum, 0, 0), 0);
  EXPECT_EQ(in.At(in.sum, 1, 0), 0);
  EXPECT_EQ(in.At(in.sum, 0, 1), 0);
  EXPECT_EQ(in.At(in.sum, 1, 1), 200);
  EXPECT_EQ(in.At(in.sq, 1, 1), 40000);
}

TEST(Integral, SquaredSumShiftFollowsImageSize) {
  const struct { int w, h, shift; } cases[] = {
      {100, 100, 0}, {640, 360, 3}, {1000, 1000, 5}, {1, 1, 0}, {181, 181, 0}, {182, 182, 2},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> img(c.w * c.h, 255);
    Integrals in(c.w, c.h, img.data());
    // 181 x 181 x 65025 = 2,130,284,025 stays under 2,147,483,647 and gives shift 0; 182 x 182 x
    // 65025 = 2,153,888,100 does not, and the call returns 2.
    EXPECT_EQ(IntegralC(in.src, in.sum, in.sq, nullptr), c.shift) << c.w << "x" << c.h;
    // the shifted total of an all-white image fits a signed 32-bit value
    EXPECT_GE(in.At(in.sq, c.w, c.h), 0);
    EXPECT_EQ(in.At(in.sq, c.w, c.h), static_cast<int64_t>(c.w) * c.h * (65025 >> c.shift));
  }
}

TEST(Integral, RandomImagesMatchStraightforwardSums) {
  std::mt19937 rng(7);
  const struct { int w, h; } sizes[] = {{1, 5}, {9, 1}, {17, 13}, {40, 31}, {182, 182}, {640, 360}};
  for (const auto& s : sizes) {
    std::vector<uint8_t> img(s.w * s.h);
    for (auto& p : img) p = static_cast<uint8_t>(rng());
    Integrals in(s.w, s.h, img.data());
    const int shift = IntegralC(in.src, in.sum, in.sq, nullptr);
    // The reference uses the returned shift, so the loop checks that the shift is applied per
    // pixel and compares both tables cell by cell, border included.
    const RefIntegral r = Reference(img, s.w, s.h, shift);
    for (int y = 0; y <= s.h; ++y)
      for (int x = 0; x <= s.w; ++x) {
        ASSERT_EQ(in.At(in.sum, x, y), r.sum[y * (s.w + 1) + x]) << x << "," << y;
        ASSERT_EQ(in.At(in.sq, x, y), r.sq[y * (s.w + 1) + x]) << x << "," << y;
      }
  }
}

TEST(Integral, RectangleSumFromFourCorners) {
  std::vector<uint8_t> img(30 * 20);
  for (int i = 0; i < 600; ++i) img[i] = static_cast<uint8_t>(i * 7);
  Integrals in(30, 20, img.data());
  // A null squared table makes the call compute the sums only.
  IntegralC(in.src, in.sum, nullptr, nullptr);
  const int x = 4, y = 3, w = 9, h = 6;
  int64_t expect = 0;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) expect += img[yy * 30 + xx];
  // The four corners give the sum over columns 4 to 12 and rows 3 to 8: the bottom-right total
  // minus the strip above and the strip to the left, plus the top-left block that both strips
  // removed.
  EXPECT_EQ(in.At(in.sum, x, y) - in.At(in.sum, x + w, y) - in.At(in.sum, x, y + h) +
                in.At(in.sum, x + w, y + h),
            expect);
}

TEST(Integral, UnknownSquaredTypeComputesNothing) {
  std::vector<uint8_t> img(4 * 4, 9);
  Integrals in(4, 4, img.data(), kMat8U);
  reinterpret_cast<int32_t*>(in.sum->data)[0] = 12345;
  // An unsupported squared type returns 0 before anything is written, so the sentinel in sum
  // survives.
  EXPECT_EQ(IntegralC(in.src, in.sum, in.sq, nullptr), 0);
  EXPECT_EQ(reinterpret_cast<int32_t*>(in.sum->data)[0], 12345);
}

TEST(Integral, DoubleSquaredSumsHoldPlainSquares) {
  std::vector<uint8_t> img = {1, 2, 3, 4, 5, 6};
  Integrals in(3, 2, img.data(), kMat64F);
  EXPECT_EQ(IntegralC(in.src, in.sum, in.sq, nullptr), 0);
  // Row 2 is the last row of the 3 x 4 table; a double table holds plain squares with no shift, 91
  // at column 3.
  const double* last = reinterpret_cast<double*>(in.sq->data + in.sq->step * 2);
  EXPECT_DOUBLE_EQ(last[3], 1 + 4 + 9 + 16 + 25 + 36);
  EXPECT_EQ(in.At(in.sum, 3, 2), 21);
}

}  // namespace
