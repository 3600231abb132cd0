/*
 * Fits a line to 1 to 30 points and accepts it only if the points sit close enough. Points whose
 * perpendicular residual exceeds the mean residual are dropped. The fit passes when the mean
 * residual is within a tolerance set by mean y and at least three points remain, and the line is
 * then refitted on those points.
 */
#include "line_fit_check.h"

#include <cmath>
#include <vector>

#include "geometry.h"

uint8_t LineJudge(float* line, const float* xs, const float* ys, int32_t n, WARN& w) {
  if (n < 1 || n > 30) return 0;
  LineFit(line, xs, ys, n);
  const float slope = line[0], offset = line[1];
  const float norm = sqrtf(slope * slope + 1.0f);
  float sumR = 0.0f, sumY = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    // Perpendicular distance of each point from y = slope·x + offset.
    w.fitResid[i] = std::fabs(slope * xs[i] - ys[i] + offset) / norm;
    sumR += w.fitResid[i];
    sumY += ys[i];
  }
  const float meanR = sumR / static_cast<float>(n), meanY = sumY / static_cast<float>(n);
  int32_t retained = 0;
  for (int32_t i = 0; i < n; ++i) {
    w.fitInlier[i] = w.fitResid[i] <= meanR ? 0xFF : 0;
    retained += w.fitInlier[i] != 0;
  }
  // Tolerance is read off the line through (10, 0.04) and (80, 0.02) at meanY, e.g. 0.03 at meanY
  // 45, and is floored at 0.02.
  const float p0[2] = {10.0f, 0.04f}, p1[2] = {80.0f, 0.02f};
  float tolerance = PointOfLine(p0, p1, meanY);
  if (tolerance < 0.02f) tolerance = 0.02f;
  if (meanR > tolerance || retained < 3) return 0;
  std::vector<float> fx, fy;
  for (int32_t i = 0; i < n; ++i)
    if (w.fitInlier[i]) {
      fx.push_back(xs[i]);
      fy.push_back(ys[i]);
    }
  LineFit(line, fx.data(), fy.data(), retained);
  return 0xFF;
}
