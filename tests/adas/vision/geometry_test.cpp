// Rectangle, line and region helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "clock.h"
#include "geometry.h"

namespace {

// Compares all four fields, so a test fails on any difference in position or size, not only on
// overlap.
bool Same(const RectC& a, const RectC& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The ratios are the intersection area over the smaller and over the larger rectangle. In the last
// case the intersection is 5x4 = 20, giving 20/100 and 20/200. Rectangles that only share an edge
// count as disjoint, with both ratios 0.
TEST(OverLap, RatiosAndIntersection) {
  const struct {
    RectC a, b;
    bool meets;
    RectC inter;
    float small, large;
  } cases[] = {
      {{0, 0, 10, 10}, {10, 0, 10, 10}, false, {}, 0, 0},     // share an edge
      {{0, 0, 10, 10}, {0, 10, 10, 10}, false, {}, 0, 0},
      {{0, 0, 10, 10}, {20, 20, 5, 5}, false, {}, 0, 0},
      {{0, 0, 20, 20}, {5, 5, 4, 5}, true, {5, 5, 4, 5}, 1.0f, 20.0f / 400.0f},  // inside
      {{0, 0, 10, 10}, {5, 6, 10, 20}, true, {5, 6, 5, 4}, 20.0f / 100.0f, 20.0f / 200.0f},
  };
  for (const auto& c : cases) {
    // The -7 sentinel shows whether OverLap wrote the intersection. s and l start at -1, so the
    // zero expectations prove the ratios are always written.
    RectC inter{-7, -7, -7, -7};
    float s = -1, l = -1;
    OverLap(c.a, c.b, inter, s, l);
    if (c.meets) {
      EXPECT_TRUE(Same(inter, c.inter));
    } else {
      EXPECT_TRUE(Same(inter, RectC{-7, -7, -7, -7})) << "intersection must stay untouched";
    }
    EXPECT_FLOAT_EQ(s, c.small);
    EXPECT_FLOAT_EQ(l, c.large);
  }
}

// Nine rectangles, even with one far outlier, come back unchanged. Ten identical ones also all
// survive.
TEST(MeanGroupRects, FewOrAgreeingRectanglesAreKept) {
  std::vector<RectC> nine(9, RectC{0, 0, 10, 10});
  nine[3] = RectC{200, 200, 50, 50};
  auto before = nine;
  MeanGroupRects(nine);
  ASSERT_EQ(nine.size(), 9u);
  EXPECT_TRUE(Same(nine[3], before[3]));
  std::vector<RectC> ten(10, RectC{3, 4, 10, 12});
  MeanGroupRects(ten);
  EXPECT_EQ(ten.size(), 10u);
}

// The x values cycle 100, 101, 102. Replacing index 6 with 160 leaves one outlier, which is
// removed while the rest keep their relative order.
TEST(MeanGroupRects, OutlierIsRejectedAndOrderKept) {
  std::vector<RectC> r;
  for (int i = 0; i < 10; ++i) r.push_back(RectC{100 + i % 3, 50, 40, 30});
  r[6] = RectC{160, 50, 40, 30};  // left and right edges far off
  MeanGroupRects(r);
  ASSERT_EQ(r.size(), 9u);
  for (const RectC& x : r) EXPECT_LT(x.x, 103);
  EXPECT_EQ(r[0].x, 100);
  EXPECT_EQ(r[6].x, 101);  // the old index 7
}

// Two equal clusters have no outlier. The result is one rectangle whose x and y are the mean of 0
// and 40.
TEST(MeanGroupRects, SymmetricClustersCollapseToTheMeanRectangle) {
  std::vector<RectC> r;
  for (int i = 0; i < 5; ++i) r.push_back(RectC{0, 0, 10, 10});
  for (int i = 0; i < 5; ++i) r.push_back(RectC{40, 40, 10, 10});
  MeanGroupRects(r);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(Same(r[0], RectC{20, 20, 10, 10}));
}

// The fourth argument acts as a minimum member count. With 1, isolated rectangles are kept. With
// 2, all three are dropped, and their class codes go with them.
TEST(GroupRectanglesByBottom, EmptyAndIsolatedInputs) {
  std::vector<RectC> none;
  std::vector<uint8_t> noClasses;
  GroupRectangles(none, noClasses, 35, 1, 0.2f);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(noClasses.empty());

  std::vector<RectC> r = {{0, 0, 10, 10}, {100, 0, 20, 20}, {300, 300, 30, 30}};
  std::vector<uint8_t> cls = {4, 7, 9};
  GroupRectangles(r, cls, 35, 1, 0.2f);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(Same(r[1], RectC{100, 0, 20, 20}));
  EXPECT_EQ(cls, (std::vector<uint8_t>{4, 7, 9}));
  GroupRectangles(r, cls, 35, 2, 0.2f);
  EXPECT_TRUE(r.empty());
  EXPECT_TRUE(cls.empty());
}

TEST(GroupRectanglesByBottom, RightEdgeDifferenceOfEpsWidthKeepsApart) {
  // eps 0.1 x width 50 = 5: right edges 4 apart merge, 5 apart do not.
  std::vector<RectC> r = {{10, 20, 46, 30}, {10, 20, 50, 30}};
  std::vector<uint8_t> cls = {3, 1};
  // The merged width 48 is the mean of 46 and 50. The second case shows the tolerance is strict: a
  // difference of exactly 5 does not merge.
  GroupRectangles(r, cls, 35, 1, 0.1f);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(Same(r[0], RectC{10, 20, 48, 30}));
  EXPECT_EQ(cls[0], 1);  // lowest class code of the group
  r = {{10, 20, 45, 30}, {10, 20, 50, 30}};
  cls = {3, 1};
  GroupRectangles(r, cls, 35, 1, 0.1f);
  EXPECT_EQ(r.size(), 2u);
}

TEST(GroupRectanglesByBottom, GroupKeepsMeanBottomAndComparesEveryMember) {
  // Tops differ (never compared); bottoms 50, 52, 53 -> mean 51; heights 30, 20, 25 -> 25.
  std::vector<RectC> r = {{10, 20, 40, 30}, {11, 32, 40, 20}, {12, 28, 40, 25}};
  std::vector<uint8_t> cls = {5, 5, 2};
  GroupRectangles(r, cls, 35, 3, 0.1f);
  ASSERT_EQ(r.size(), 1u);
  // The mean x is (10+11+12)/3 = 11. The top is rebuilt from the mean bottom minus the mean
  // height: 51 - 25 = 26.
  EXPECT_TRUE(Same(r[0], RectC{11, 51 - 25, 40, 25}));
  EXPECT_EQ(cls[0], 2);
  // Complete linkage: c is near b but not near a, so it is not absorbed by a's group.
  r = {{0, 0, 40, 40}, {3, 0, 40, 40}, {6, 0, 40, 40}};
  cls = {0, 0, 0};
  GroupRectangles(r, cls, 35, 1, 0.1f);  // limit 4: |0-3| ok, |0-6| not
  ASSERT_EQ(r.size(), 2u);
  // The merged x of 0 and 3 is 1, so the mean truncates 1.5.
  EXPECT_EQ(r[0].x, 1);
  EXPECT_EQ(r[1].x, 6);
}

// The points are truncated to integers before the line a*x + b*y + c = 0 is built. For example,
// (1.7,5.9)-(3.2,9.1) becomes (1,5)-(3,9), giving 2x - y + 3 = 0.
TEST(Lines, LineThroughTwoPointsTruncatesFirst) {
  const struct {
    PointfC p1, p2;
    float a, b, c;
  } cases[] = {
      {{10.9f, 3}, {10.2f, 50}, 1, 0, -10},
      {{0, 0}, {10, 20}, 2, -1, 0},
      {{1.7f, 5.9f}, {3.2f, 9.1f}, 2, -1, 3},  // (1,5)-(3,9)
  };
  for (const auto& c : cases) {
    // angle and rho are preset and checked afterwards, showing LinePP writes only a, b and c.
    LinePara l{9, 9, 9, 33.0f, 44.0f};
    LinePP(l, c.p1, c.p2);
    EXPECT_FLOAT_EQ(l.a, c.a);
    EXPECT_FLOAT_EQ(l.b, c.b);
    EXPECT_FLOAT_EQ(l.c, c.c);
    EXPECT_FLOAT_EQ(l.angle, 33.0f);
    EXPECT_FLOAT_EQ(l.rho, 44.0f);
  }
}

TEST(Lines, IntersectionDistanceFitAndRamp) {
  PointfC p{-1, -1};
  // 255 means the lines meet and p is written: x - 5 = 0 and y - 3 = 0 cross at (5,3). Parallel
  // lines, or a determinant as small as 5e-8, return 0 and leave p as it was.
  EXPECT_EQ(PointLxL(LinePara{1, 0, -5, 0, 0}, LinePara{0, 1, -3, 0, 0}, p), 255);
  EXPECT_FLOAT_EQ(p.x, 5);
  EXPECT_FLOAT_EQ(p.y, 3);
  p = PointfC{-1, -1};
  EXPECT_EQ(PointLxL(LinePara{2, -1, 0, 0, 0}, LinePara{2, -1, 7, 0, 0}, p), 0);
  EXPECT_EQ(PointLxL(LinePara{1e-4f, 0, 0, 0, 0}, LinePara{0, 5e-4f, 1, 0, 0}, p), 0);  // det 5e-8
  EXPECT_FLOAT_EQ(p.x, -1);
  EXPECT_FLOAT_EQ(p.y, -1);

  EXPECT_FLOAT_EQ(DistPoint2Line(3, 4, -5, 3, 4), 4.0f);  // |9+16-5| / 5
  float coef[2];
  const float xs[] = {0, 1, 2, 3}, ys[] = {1, 3, 5, 7};
  // The fit of y = 2x + 1 shows coef[0] holds the slope and coef[1] the intercept.
  LineFit(coef, xs, ys, 4);
  EXPECT_FLOAT_EQ(coef[0], 2);
  EXPECT_FLOAT_EQ(coef[1], 1);
  const float p0[] = {10, 100}, p1[] = {20, 50};
  // The line through (10,100) and (20,50) falls 5 per unit of x, so x = 30 gives 100 - 20*5 = 0.
  EXPECT_FLOAT_EQ(PointOfLine(p0, p1, 15), 75);
  EXPECT_FLOAT_EQ(PointOfLine(p0, p1, 30), 0);  // extrapolates, no clamping

  EXPECT_NEAR(Ang2Vectors(PointfC{1, 0}, PointfC{0, 3}), 90.0f, 1e-4);
  EXPECT_NEAR(Ang2Vectors(PointfC{1, 0}, PointfC{-3, 0}), 180.0f, 1e-3);
  // The angle is in degrees. A zero-length vector yields NaN rather than an error value.
  EXPECT_TRUE(std::isnan(Ang2Vectors(PointfC{0, 0}, PointfC{1, 0})));
}

TEST(Lines, EndPointsInsideImage) {
  PointfC top, bottom;
  GetLinePoints(LinePara{0, 2, -10, 0, 0}, top, bottom, SizeC{640, 360}, 100);
  EXPECT_FLOAT_EQ(top.x, 0);
  EXPECT_FLOAT_EQ(top.y, 5);
  EXPECT_FLOAT_EQ(bottom.x, 639);
  EXPECT_FLOAT_EQ(bottom.y, 5);
  // x = y / 2 + 10: the bottom x is taken at row height - 2.
  GetLinePoints(LinePara{2, -1, -20, 0, 0}, top, bottom, SizeC{640, 360}, 100);
  EXPECT_FLOAT_EQ(top.x, 60);
  EXPECT_FLOAT_EQ(top.y, 100);
  EXPECT_FLOAT_EQ(bottom.x, 358.0f / 2 + 10);
  EXPECT_FLOAT_EQ(bottom.y, 359);
}

// Pixel value x + 3y, wrapping past 255, makes every source position's value predictable for the
// copy checks.
std::vector<uint8_t> Ramp(int w, int h) {
  std::vector<uint8_t> img(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[y * w + x] = static_cast<uint8_t>(x + 3 * y);
  return img;
}

TEST(RoiImage, ScaleOneCopiesTheRegion) {
  const auto src = Ramp(64, 48);
  std::vector<uint8_t> dst(13 * 7, 0);
  std::vector<uint16_t> cols(64);
  // The image height (48) comes before the width (64).
  GetRoiImg(dst.data(), src.data(), 48, 64, RectC{5, 9, 13, 7}, 1.0f, cols.data());
  for (int r = 0; r < 7; ++r)
    for (int c = 0; c < 13; ++c) ASSERT_EQ(dst[r * 13 + c], src[(9 + r) * 64 + 5 + c]);
}

TEST(RoiImage, HalfScaleTakesEverySecondPixel) {
  const auto src = Ramp(64, 48);
  std::vector<uint8_t> dst(4 * 2, 0);
  std::vector<uint16_t> cols(4);
  GetRoiImg(dst.data(), src.data(), 48, 64, RectC{10, 20, 4, 2}, 0.5f, cols.data());
  // The ROI is in scaled coordinates, so output row r reads source row (20 + r) / 0.5, and column
  // c reads (10 + c) / 0.5. The column table stores offsets from the scaled left edge: column 3
  // gives 3 / 0.5 = 6.
  const int rows[] = {40, 42}, colsAt[] = {20, 22, 24, 26};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[r * 4 + c], src[rows[r] * 64 + colsAt[c]]);
  EXPECT_EQ(cols[3], 6);
}

TEST(RoiImage, LongRowsUseTheSameTable) {
  const auto src = Ramp(200, 100);
  std::vector<uint8_t> dst(37 * 5, 0);
  std::vector<uint16_t> cols(37);
  GetRoiImg(dst.data(), src.data(), 100, 200, RectC{3, 4, 37, 5}, 0.75f, cols.data());
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 37; ++c) {
      // The ROI origin and the offset are truncated separately. For r = 2 this gives int(2.67) +
      // int(5.33) = 7, not int(6 / 0.75) = 8.
      const int sy = static_cast<int>(r / 0.75f) + static_cast<int>(4 / 0.75f);
      const int sx = static_cast<int>(3 / 0.75f) + static_cast<int>(c / 0.75f);
      ASSERT_EQ(dst[r * 37 + c], src[sy * 200 + sx]);
    }
}

TEST(RoiImage, BadArgumentsPrintAndWriteNothing) {
  const auto src = Ramp(16, 16);
  // The 0xAA fill reveals any write made despite invalid arguments.
  std::vector<uint8_t> dst(16, 0xAA);
  std::vector<uint16_t> cols(16);
  testing::internal::CaptureStdout();
  GetRoiImg(dst.data(), src.data(), 16, 16, RectC{0, 0, 0, 3}, 1.0f, cols.data());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "0000000000000000  Roi.width<=0 || Roi.height<=0 , Roi.width=0,Roi.height=3");
  testing::internal::CaptureStdout();
  GetRoiImg(dst.data(), src.data(), 16, 16, RectC{0, 0, 4, 4}, 0.5f, nullptr);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("0000000000000000  !ptr || !img || !tmpColsP, ptr=", 0), 0u) << out;
  // The message ends without a newline.
  EXPECT_EQ(out.find('\n'), std::string::npos);
  for (uint8_t v : dst) EXPECT_EQ(v, 0xAA);
}

TEST(Clock, MillisecondsWrapInUnsigned32Bits) {
  // Milliseconds are seconds*1000 plus truncated nanoseconds, cut to 32 bits.
  clk::fake(timespec{1700000000, 123999999}, timespec{5, 0});
  const uint32_t expect = static_cast<uint32_t>(1700000000ull * 1000ull + 123ull);
  EXPECT_EQ(GetTimeofMs(), expect);
  clk::fake_advance_us(2500);
  // 123.999999 + 2.5 ms = 126.499999, which truncates to 126.
  EXPECT_EQ(GetTimeofMs() - expect, 3u);  // 126.499999 ms -> 126
  // Restores the real clock so later tests do not see the fake time.
  clk::real();
}

}  // namespace
