// Grouping of raw detections: partition into similar classes, averages,
// thresholds and suppression of classes inside stronger ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "rect_group.h"

namespace {

using Rects = std::vector<RectC>;

// Checks groupRectangles, which partitions detections with SimilarRect, averages each class,
// weighs classes against the threshold and removes classes lying inside a stronger one. It also
// checks Partition, whose labels must equal the connected components of the similarity graph,
// numbered in order of each component's first member. Same compares rectangle lists in order with
// exact coordinates, and Copies and Join build inputs from repeated rectangles.
bool Same(const Rects& a, const Rects& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width || a[i].height != b[i].height)
      return false;
  return true;
}

Rects Copies(RectC r, int n) { return Rects(n, r); }

Rects Join(std::initializer_list<Rects> parts) {
  Rects out;
  for (const Rects& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(GroupRectangles, ThresholdAndAverages) {
  // In these cases a class needs more members than the threshold: 3 copies pass 2 but not 3. The
  // chain case joins two rectangles that are not similar through the middle one, and averages
  // truncate: x = (0 + 1 + 1) / 3 = 0.67 gives 0, width (10 + 10 + 11) / 3 = 10.33 gives 10.
  const struct {
    const char* what;
    Rects in;
    int threshold;
    double eps;
    Rects out;
  } cases[] = {
      {"threshold 0 keeps the input", {{5, 5, 10, 10}, {50, 50, 3, 3}}, 0, 0.2, {{5, 5, 10, 10}, {50, 50, 3, 3}}},
      {"three identical, threshold 2", Copies({7, 8, 20, 21}, 3), 2, 0.2, {{7, 8, 20, 21}}},
      {"three identical, threshold 3", Copies({7, 8, 20, 21}, 3), 3, 0.2, {}},
      {"a chain joins the ends", {{0, 0, 10, 10}, {1, 1, 10, 10}, {2, 2, 10, 10}}, 2, 0.15, {{1, 1, 10, 10}}},
      {"averages truncate", {{0, 0, 10, 10}, {1, 1, 10, 11}, {1, 1, 11, 11}}, 2, 0.2, {{0, 0, 10, 10}}},
      {"classes in order of first member",
       {{100, 100, 20, 20}, {0, 0, 20, 20}, {101, 100, 20, 20}, {1, 0, 20, 20}}, 1, 0.2,
       {{100, 100, 20, 20}, {0, 0, 20, 20}}},
      {"empty input", {}, 2, 0.2, {}},
  };
  for (const auto& c : cases) {
    Rects r = c.in;
    groupRectangles(r, c.threshold, c.eps, nullptr, nullptr);
    EXPECT_TRUE(Same(r, c.out)) << c.what;
  }
  // An offset of 2 exceeds the 1.5 bound; an offset of 1 does not.
  EXPECT_FALSE(SimilarRect(0.15)(RectC{0, 0, 10, 10}, RectC{2, 2, 10, 10}));  // delta 1.5
  EXPECT_TRUE(SimilarRect(0.15)(RectC{0, 0, 10, 10}, RectC{1, 1, 10, 10}));
}

TEST(GroupRectangles, StrongerEnclosingClassesSuppress) {
  const RectC outer{100, 100, 40, 40}, inner{110, 110, 20, 20};  // not similar, inside
  const struct {
    const char* what;
    int innerCount, outerCount, threshold;
    size_t kept;
  } cases[] = {
      {"3 inside 5 is dropped", 3, 5, 2, 1},
      {"5 inside 4 is kept", 5, 4, 2, 2},
      {"3 inside 3 is kept", 3, 3, 2, 2},
      {"2 inside 2, threshold 1, is dropped", 2, 2, 1, 1},
      {"4 inside 5: 5 > max(3, 4)", 4, 5, 2, 1},
  };
  for (const auto& c : cases) {
    // The inner and outer sizes differ too much to be similar, so they form two classes and only
    // containment decides which survive.
    Rects r = Join({Copies(inner, c.innerCount), Copies(outer, c.outerCount)});
    std::vector<int32_t> weights;
    groupRectangles(r, c.threshold, 0.2, &weights, nullptr);
    EXPECT_EQ(r.size(), c.kept) << c.what;
    // The weights shrink with the rectangles, one per survivor.
    ASSERT_EQ(weights.size(), r.size());
    if (c.kept == 1) {
      EXPECT_EQ(r[0].x, outer.x) << c.what;
    }
  }
  // Just outside the margin: (int)(40 * 0.2) = 8 columns.
  Rects r = Join({Copies({91, 105, 30, 30}, 3), Copies(outer, 5)});
  groupRectangles(r, 2, 0.2, nullptr, nullptr);
  // x = 91 lies 9 columns left of 100, outside the 8-column margin, so both classes remain; at 92
  // the inner class is 8 columns out, counts as inside and is dropped.
  EXPECT_EQ(r.size(), 2u);
  r = Join({Copies({92, 105, 30, 30}, 3), Copies(outer, 5)});
  groupRectangles(r, 2, 0.2, nullptr, nullptr);
  EXPECT_EQ(r.size(), 1u);
}

TEST(GroupRectangles, WeightsAndLevels) {
  Rects r = {{0, 0, 10, 10}, {60, 60, 10, 10}};
  std::vector<int32_t> weights = {9, 9, 9};
  // With no levels, the weights are overwritten with one entry per surviving rectangle, whatever
  // they held before.
  groupRectangles(r, 0, 0.2, &weights, nullptr);
  EXPECT_EQ(weights, (std::vector<int32_t>{1, 1}));

  r = Copies({10, 10, 20, 20}, 3);
  r.push_back({200, 200, 20, 20});
  weights = {2, 5, 5, 7};
  std::vector<double> levels = {0.5, 1.5, 2.5, 9.0};
  // The three copies form one class and the rectangle at 200 is a class of its own.
  groupRectangles(r, 1, 0.2, &weights, &levels);
  // The first class: best level 5 with the larger weight of that level;
  // the lone rectangle passes on its level 7.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(weights, (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(levels, (std::vector<double>{2.5, 9.0}));
  // With counts only, the lone rectangle is dropped and the weight is the count.
  r = Copies({10, 10, 20, 20}, 3);
  r.push_back({200, 200, 20, 20});
  // Cleared so that the call fills the weights afresh as output.
  weights.clear();
  groupRectangles(r, 1, 0.2, &weights, nullptr);
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(weights, (std::vector<int32_t>{3}));
}

// Components of the similarity graph, numbered by their first member.
std::vector<int32_t> Components(const Rects& r, double eps) {
  const size_t n = r.size();
  std::vector<int32_t> label(n, -1);
  int32_t next = 0;
  // Each unlabelled rectangle starts a new component, and a depth-first search labels everything
  // reachable through similar pairs, so labels run 0, 1, ... in order of each component's first
  // member.
  for (size_t s = 0; s < n; ++s) {
    if (label[s] >= 0) continue;
    std::vector<size_t> todo = {s};
    label[s] = next;
    while (!todo.empty()) {
      const size_t i = todo.back();
      todo.pop_back();
      for (size_t j = 0; j < n; ++j)
        if (label[j] < 0 && SimilarRect(eps)(r[i], r[j])) {
          label[j] = next;
          todo.push_back(j);
        }
    }
    ++next;
  }
  return label;
}

TEST(Partition, LabelsAreTheConnectedClasses) {
  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    Rects r;
    const int n = 1 + static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i)
      r.push_back(RectC{static_cast<int>(rng() % 200), static_cast<int>(rng() % 120), 10 + static_cast<int>(rng() % 30),
                        10 + static_cast<int>(rng() % 30)});
    // eps cycles from 0.10 to 0.30 in steps of 0.05 across the rounds.
    const double eps = 0.1 + 0.05 * (round % 5);
    std::vector<int32_t> labels;
    const int32_t classes = Partition(r, labels, SimilarRect(eps));
    const std::vector<int32_t> expect = Components(r, eps);
    // Labels must match entry by entry, not merely up to renumbering.
    EXPECT_EQ(labels, expect) << "round " << round;
    EXPECT_EQ(classes, *std::max_element(expect.begin(), expect.end()) + 1);
  }
}

TEST(SaturateCast, TruncatesAndHoldsToRange) {
  const struct {
    float in;
    int32_t out;
  } cases[] = {
      {1.9f, 1}, {-1.9f, -1}, {0.5f, 0}, {3e9f, std::numeric_limits<int32_t>::max()},
      {-3e9f, std::numeric_limits<int32_t>::min()}, {std::nanf(""), 0},
  };
  // The cast truncates toward zero, holds to the int32 limits and maps NaN to 0.
  for (const auto& c : cases) EXPECT_EQ(Saturate_cast(c.in), c.out) << c.in;
}

}  // namespace
