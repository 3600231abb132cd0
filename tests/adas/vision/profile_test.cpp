// Sign runs, peaks and symmetry scores of one-dimensional profiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "profile_helpers.h"

namespace {

using V = std::vector<int32_t>;

// Checks the profile helpers: Cnc1D splits a profile into runs of equal sign, each with a value, a
// length and an inclusive start and end, and ExtendCnc1D merges neighbouring runs that share a
// value after relabelling. ExtremValue lists peaks with their nearest valleys, the symmetry
// scorers rate how well the two halves mirror each other, and GetHistH projects horizontal
// gradients onto columns.
TEST(SignRuns, EncodeRunsWithStartsAndEnds) {
  const struct {
    V profile;
    V values, lengths, starts, ends;
  } cases[] = {
      {{3, 5, 0, 0, -2}, {1, 0, -1}, {2, 2, 1}, {0, 2, 4}, {1, 3, 4}},
      {{7}, {1}, {1}, {0}, {0}},  // the sign, not the value
      {{-4}, {-1}, {1}, {0}, {0}},
      {{0, 0, 0}, {0}, {3}, {0}, {2}},
      {{1, -1}, {1, -1}, {1, 1}, {0, 1}, {0, 1}},
  };
  for (const auto& c : cases) {
    // The outputs are seeded with 9 so that stale content would show; each one is replaced, not
    // appended to.
    V values{9}, lengths{9}, starts{9}, ends{9};
    Cnc1D(c.profile.data(), static_cast<int32_t>(c.profile.size()), values, lengths, starts, ends);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(ends, c.ends);
  }
  V values{9}, lengths{9}, starts{9}, ends{9};
  Cnc1D(nullptr, 0, values, lengths, starts, ends);
  // An empty profile given as a null pointer yields four empty vectors.
  EXPECT_TRUE(values.empty() && lengths.empty() && starts.empty() && ends.empty());
}

TEST(SignRuns, MergingRelabelledRuns) {
  V profile = {1, 1, 0, 0, 1};
  V values = {1, 1, 1}, lengths = {2, 2, 1}, starts = {0, 2, 4}, ends = {1, 3, 4}, sv, sl;
  // Neighbouring runs with the same value merge, lengths adding and keeping the first start and
  // the last end: three runs of 1 become one run from 0 to 4, and the profile stays because the
  // value is not 0.
  ExtendCnc1D(profile.data(), 5, values, lengths, starts, ends, sv, sl);
  EXPECT_EQ(values, V{1});
  EXPECT_EQ(lengths, V{5});
  EXPECT_EQ(starts, V{0});
  EXPECT_EQ(ends, V{4});
  EXPECT_EQ(profile, (V{1, 1, 0, 0, 1}));

  values = {1, -1, 1};
  lengths = {2, 2, 1};
  starts = {0, 2, 4};
  ends = {1, 3, 4};
  // No neighbours share a value here, so nothing changes.
  ExtendCnc1D(profile.data(), 5, values, lengths, starts, ends, sv, sl);
  EXPECT_EQ(values, (V{1, -1, 1}));
  EXPECT_EQ(starts, (V{0, 2, 4}));

  // Runs relabelled to 0 merge and zero the profile under them.
  profile = {4, 4, 3, -2, -2, 5};
  values = {1, 0, 0, 1};
  lengths = {2, 1, 2, 1};
  starts = {0, 2, 3, 5};
  ends = {1, 2, 4, 5};
  // The runs at 2 and at 3 to 4 merge into one run from 2 to 4 of length 3.
  ExtendCnc1D(profile.data(), 6, values, lengths, starts, ends, sv, sl);
  EXPECT_EQ(values, (V{1, 0, 1}));
  EXPECT_EQ(lengths, (V{2, 3, 1}));
  EXPECT_EQ(ends, (V{1, 4, 5}));
  EXPECT_EQ(profile, (V{4, 4, 0, 0, 0, 5}));

  // A single run of value 0 counts as merged.
  profile = {3, 3};
  values = {0};
  lengths = {2};
  starts = {0};
  ends = {1};
  ExtendCnc1D(profile.data(), 2, values, lengths, starts, ends, sv, sl);
  EXPECT_EQ(profile, (V{0, 0}));
}

TEST(Peaks, PeaksWithNearestValleys) {
  ExtrVect e{};
  V one = {0, 1, 2, 3, 2, 1, 0};
  // Each peak fills six entries: the peak's value and index, then the value and index of its left
  // valley and of its right valley; the caller frees items with std::free.
  ExtremValue(one.data(), 7, e);
  ASSERT_EQ(e.count, 1);
  EXPECT_EQ(V(e.items, e.items + 6), (V{3, 3, 0, 0, 0, 6}));
  std::free(e.items);

  // Equal minima: the one nearest the peak is the valley.
  V two = {1, 4, 8, 4, 2, 2, 3, 5, 7, 9, 6, 3, 1};
  ExtremValue(two.data(), 13, e);
  ASSERT_EQ(e.count, 2);
  // The minima of 2 at 4 and 5 split the two peaks: 4 is the first peak's right valley and 5 the
  // second peak's left valley.
  EXPECT_EQ(V(e.items, e.items + 12), (V{8, 2, 1, 0, 2, 4, 9, 9, 2, 5, 1, 12}));
  std::free(e.items);

  // A rise of two samples between falls is smoothed away with its peak.
  V shortRise = {1, 4, 8, 4, 2, 2, 5, 9, 6, 3, 1};
  ExtremValue(shortRise.data(), 11, e);
  ASSERT_EQ(e.count, 1);
  // The surviving peak is the 8 at index 2; the 9 after the two-sample rise 5, 9 is gone.
  EXPECT_EQ(e.items[1], 2);
  std::free(e.items);

  V flat = {5, 5, 5, 5};
  ExtremValue(flat.data(), 4, e);
  EXPECT_EQ(e.count, 0);
  // With no peak, count is 0 and items stays null, so nothing needs freeing.
  EXPECT_EQ(e.items, nullptr);
}

TEST(Symmetry, Scores) {
  const struct {
    V p;
    int32_t ang, dist;
  } cases[] = {
      {{1, 2, 2, 1}, 100, 100},
      {{0, 0, 3, 4}, 10000, 0},   // one half all zero
      {{0, 4, 4, 0}, 100, 100},
      {{0, 4, 2, 5}, 37, 25},
      {{3, 1, 9, 4, 3}, 82, 62},  // middle element ignored
      {{6}, 10000, 100},
  };
  for (const auto& c : cases) {
    const int32_t n = static_cast<int32_t>(c.p.size());
    // A perfect mirror scores 100; 10000 appears when one half is all zero and for a single
    // element.
    EXPECT_EQ(SymmetryProAng(c.p.data(), n), c.ang);
    EXPECT_EQ(SymmetryProDistInt(c.p.data(), n), c.dist);
    std::vector<uint8_t> u(c.p.begin(), c.p.end());
    // The byte version must score exactly like the int version on the same values.
    EXPECT_EQ(SymmetryProDistUchar(u.data(), n), c.dist);
  }
}

TEST(GradientProjection, RowStepCompensatesMean) {
  const int w = 140, h = 20;
  std::vector<uint8_t> img(w * h, 50);
  for (int y = 0; y < h; ++y) img[y * w + 60] = 90;  // a bright column
  std::vector<int32_t> sums(120, -1);
  float mean = 0;
  // The region starts at column 10, so image column 60 is region column 50; its neighbours 49 and
  // 51 each see 90 - 50 = 40, while column 50 sees 50 on both sides and gets 0.
  GetHistH(img.data(), SizeC{w, h}, sums.data(), RectC{10, 0, 120, 20}, mean);  // k = 4
  for (int c = 0; c < 120; ++c) {
    const int expect = (c == 49 || c == 51) ? 5 * 40 : 0;  // rows 0, 4, 8, 12, 16
    ASSERT_EQ(sums[c], expect) << c;
  }
  // The mean scales the summed 400 by the row step 4 over the 120 x 20 region, so sampling every
  // fourth row still estimates the whole area.
  EXPECT_FLOAT_EQ(mean, 400.0f * 4 / (120 * 20));
  std::vector<int32_t> narrow(30);
  // x = 40 puts the bright column at region column 20, and all five rows from 2 to 6 are sampled
  // over 150 cells.
  GetHistH(img.data(), SizeC{w, h}, narrow.data(), RectC{40, 2, 30, 5}, mean);  // k = 1
  EXPECT_EQ(narrow[19], 5 * 40);
  EXPECT_EQ(narrow[21], 5 * 40);
  EXPECT_FLOAT_EQ(mean, 400.0f / 150);
}

}  // namespace
