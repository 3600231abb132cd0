// Grouping of raw detection rectangles into averaged classes.
#pragma once

#include <cstdint>
#include <vector>

#include "vision_types.h"

// Similarity of two rectangles within a relative tolerance.
struct SimilarRect {
  double eps;
  explicit SimilarRect(double e) : eps(e) {}
  bool operator()(const RectC& a, const RectC& b) const;
};

int32_t Saturate_cast(float v);
int32_t Partition(const std::vector<RectC>& elements, std::vector<int32_t>& labels, SimilarRect predicate);
void groupRectangles(std::vector<RectC>& rects, int32_t groupThreshold, double eps,
                     std::vector<int32_t>* weights, std::vector<double>* levelWeights);
