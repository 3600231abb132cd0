/*
 * Groups detection rectangles. Partition joins similar rects into classes with a union-find.
 * groupRectangles averages each class and keeps classes stronger than groupThreshold. It then
 * drops an average that lies inside a stronger class's average, grown by eps.
 */
#include "rect_group.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "target_math.h"

bool SimilarRect::operator()(const RectC& a, const RectC& b) const {
  const double delta = eps * (std::min(a.width, b.width) + std::min(a.height, b.height)) * 0.5;
  return std::abs(a.x - b.x) <= delta && std::abs(a.y - b.y) <= delta &&
         std::abs(a.x + a.width - b.x - b.width) <= delta &&
         std::abs(a.y + a.height - b.y - b.height) <= delta;
}

int32_t Saturate_cast(float v) { return TargetToInt32(v); }

// parent -1 marks a root. Every ordered pair is tested, and after each union the parent chains of
// both i and j are pointed at the new root. Classes are numbered in the order their roots first
// appear by element index. An empty input returns 0.
int32_t Partition(const std::vector<RectC>& elements, std::vector<int32_t>& labels,
                  SimilarRect predicate) {
  const int32_t n = static_cast<int32_t>(elements.size());
  std::vector<int32_t> parent(n, -1), rank(n, 0);
  auto find = [&](int32_t k) {
    while (parent[k] >= 0) k = parent[k];
    return k;
  };
  for (int32_t i = 0; i < n; ++i) {
    int32_t root = find(i);
    for (int32_t j = 0; j < n; ++j) {
      if (j == i || !predicate(elements[i], elements[j])) continue;
      const int32_t root2 = find(j);
      if (root2 == root) continue;
      if (rank[root] > rank[root2]) {
        parent[root2] = root;
      } else {
        parent[root] = root2;
        // Rank grows only when two trees of equal rank are joined.
        rank[root2] += rank[root] == rank[root2];
        root = root2;
      }
      for (int32_t k : {j, i}) {
        while (parent[k] >= 0) {
          const int32_t next = parent[k];
          parent[k] = root;
          k = next;
        }
      }
    }
  }
  labels.assign(n, 0);
  std::vector<int32_t> classOf(n, -1);
  int32_t classes = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t root = find(i);
    if (classOf[root] < 0) classOf[root] = classes++;
    labels[i] = classOf[root];
  }
  return classes;
}

void groupRectangles(std::vector<RectC>& rects, int32_t groupThreshold, double eps,
                     std::vector<int32_t>* weights, std::vector<double>* levelWeights) {
  // With no grouping, rects stay as they are and each gets weight 1.
  if (groupThreshold <= 0 || rects.empty()) {
    if (weights) weights->assign(rects.size(), 1);
    return;
  }
  std::vector<int32_t> labels;
  const int32_t nclasses = Partition(rects, labels, SimilarRect(eps));
  struct Sum {
    int64_t x = 0, y = 0, w = 0, h = 0;
  };
  std::vector<Sum> sums(nclasses);
  std::vector<int32_t> counts(nclasses, 0), bestLevel(nclasses, 0);
  // levelWeight starts at the smallest positive normal double, so any positive level weight
  // replaces it.
  std::vector<double> levelWeight(nclasses, 2.2250738585072014e-308);
  const size_t n = rects.size();
  for (size_t i = 0; i < n; ++i) {
    Sum& s = sums[labels[i]];
    s.x += rects[i].x;
    s.y += rects[i].y;
    s.w += rects[i].width;
    s.h += rects[i].height;
    ++counts[labels[i]];
  }
  // When both weight lists are non-empty, each class keeps its highest weight and, among rects
  // with that weight, the largest level weight.
  const bool useLevels = weights && levelWeights && !weights->empty() && !levelWeights->empty();
  if (useLevels) {
    for (size_t i = 0; i < n && i < weights->size() && i < levelWeights->size(); ++i) {
      const int32_t c = labels[i];
      if ((*weights)[i] > bestLevel[c]) {
        bestLevel[c] = (*weights)[i];
        levelWeight[c] = (*levelWeights)[i];
      } else if ((*weights)[i] == bestLevel[c] && (*levelWeights)[i] > levelWeight[c]) {
        levelWeight[c] = (*levelWeights)[i];
      }
    }
  }
  std::vector<RectC> avg(nclasses);
  for (int32_t c = 0; c < nclasses; ++c) {
    // Every class has at least one member, so the divisor is never zero.
    const float s = 1.0f / static_cast<float>(counts[c]);
    avg[c] = RectC{Saturate_cast(static_cast<float>(sums[c].x) * s),
                   Saturate_cast(static_cast<float>(sums[c].y) * s),
                   Saturate_cast(static_cast<float>(sums[c].w) * s),
                   Saturate_cast(static_cast<float>(sums[c].h) * s)};
  }
  rects.clear();
  if (weights) weights->clear();
  if (levelWeights) levelWeights->clear();
  for (int32_t i = 0; i < nclasses; ++i) {
    // A class's strength is its best weight when levelWeights is given, otherwise its member
    // count.
    const int32_t k1 = levelWeights ? bestLevel[i] : counts[i];
    if (k1 <= groupThreshold) continue;
    const RectC r1 = avg[i];
    bool suppressed = false;
    for (int32_t j = 0; j < nclasses && !suppressed; ++j) {
      const int32_t k2 = counts[j];
      if (j == i || k2 <= groupThreshold) continue;
      const RectC r2 = avg[j];
      const int32_t dx = Saturate_cast(static_cast<float>(r2.width * eps));
      const int32_t dy = Saturate_cast(static_cast<float>(r2.height * eps));
      // r1 is dropped when it lies inside r2 grown by eps of r2's size, provided either r2's count
      // exceeds max(3, k1) or k1 is below 3. For example, eps 0.2 with r2 50 wide allows 10 pixels
      // of slack. The survivors replace rects in class order, with the weights in parallel.
      if (r1.x >= r2.x - dx && r1.y >= r2.y - dy && r1.x + r1.width <= r2.x + r2.width + dx &&
          r1.y + r1.height <= r2.y + r2.height + dy && (k2 > std::max(3, k1) || k1 < 3))
        suppressed = true;
    }
    if (suppressed) continue;
    rects.push_back(r1);
    if (weights) weights->push_back(k1);
    if (levelWeights) levelWeights->push_back(levelWeight[i]);
  }
}
