/*
 * Plane-geometry and image helpers for the detectors: rectangle overlap, two ways of merging
 * clusters of detection rectangles, lines in ax + by + c = 0 form built from points, fitted by
 * least squares, intersected and turned back into end points, vector angles, and a
 * nearest-neighbour crop-and-resize of an 8-bit image. The functions share no state and work only
 * on their arguments.
 */
#include "geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "target_math.h"

// The test uses strict inequalities, so rectangles that only touch share no area; then both ratios
// stay 0 and intersection keeps its old value. Example: 10x10 boxes at (0,0) and (5,5) give a 5x5
// intersection and both ratios 0.25.
void OverLap(RectC a, RectC b, RectC& intersection, float& overSmaller, float& overLarger) {
  overSmaller = 0.0f;
  overLarger = 0.0f;
  if (!(a.y < b.y + b.height && b.y < a.y + a.height && a.x < b.x + b.width &&
        b.x < a.x + a.width))
    return;
  RectC r;
  r.x = std::max(a.x, b.x);
  r.y = std::max(a.y, b.y);
  r.width = std::min(a.x + a.width, b.x + b.width) - r.x;
  r.height = std::min(a.y + a.height, b.y + b.height) - r.y;
  intersection = r;
  const int32_t area = r.width * r.height;
  const int32_t areaA = a.width * a.height;
  const int32_t areaB = b.width * b.height;
  const int32_t smaller = std::min(areaA, areaB);
  const int32_t larger = std::max(areaA, areaB);
  overSmaller = static_cast<float>(area) / static_cast<float>(smaller);
  overLarger = static_cast<float>(area) / static_cast<float>(larger);
}

// Rejects outliers edge by edge. For each of top, bottom, left and right it takes the truncated
// mean and the largest deviation from it. When that deviation exceeds 5, it drops every rectangle
// whose edge lies more than half of it from the mean. Example: left edges with mean 100 and
// largest deviation 20 drop any rectangle whose left edge is outside 90..110. Sets of fewer than
// 10 are left as they are.
void MeanGroupRects(std::vector<RectC>& rects) {
  const size_t n = rects.size();
  if (n < 10) return;
  auto edge = [](const RectC& r, int k) -> int64_t {
    switch (k) {
      case 0: return r.y;
      case 1: return static_cast<int64_t>(r.y) + r.height;
      case 2: return r.x;
      default: return static_cast<int64_t>(r.x) + r.width;
    }
  };
  int64_t mean[4];
  int64_t maxDev[4];
  for (int k = 0; k < 4; ++k) {
    int64_t s = 0;
    for (const RectC& r : rects) s += edge(r, k);
    mean[k] = s / static_cast<int64_t>(n);
    maxDev[k] = 0;
    for (const RectC& r : rects) maxDev[k] = std::max(maxDev[k], static_cast<int64_t>(std::llabs(edge(r, k) - mean[k])));
  }
  std::vector<char> rejected(n, 0);
  for (int k = 0; k < 4; ++k) {
    if (maxDev[k] <= 5) continue;
    const int64_t limit = maxDev[k] * 1 / 2;
    for (size_t i = 0; i < n; ++i)
      if (std::llabs(edge(rects[i], k) - mean[k]) > limit) rejected[i] = 1;
  }
  std::vector<RectC> kept;
  for (size_t i = 0; i < n; ++i)
    if (!rejected[i]) kept.push_back(rects[i]);
  // If every rectangle was dropped, one rectangle built from the four mean edges replaces the set,
  // so the result is never empty.
  if (kept.empty()) {
    kept.push_back(RectC{static_cast<int32_t>(mean[2]), static_cast<int32_t>(mean[0]),
                         static_cast<int32_t>(mean[3] - mean[2]),
                         static_cast<int32_t>(mean[1] - mean[0])});
  }
  rects.swap(kept);
}

// Greedy grouping: each rectangle not yet absorbed seeds a group in index order. The group takes
// in every later free rectangle whose bottom, left and right edges all lie within eps times the
// wider width against every current member. Example: eps 0.2 and widths up to 50 give a 10-pixel
// limit. The third argument is unused.
void GroupRectangles(std::vector<RectC>& rects, std::vector<uint8_t>& classes, int32_t,
                     int32_t minCount, float eps) {
  const size_t n = rects.size();
  // Existing class labels are kept; labels added for extra rectangles start at 0.
  classes.resize(n, 0);
  std::vector<int32_t> d1(n * n), d2(n * n), wmax(n * n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const RectC& a = rects[i];
      const RectC& b = rects[j];
      const int32_t db = std::abs((a.y + a.height) - (b.y + b.height));
      d1[i * n + j] = std::max(db, std::abs(a.x - b.x));
      d2[i * n + j] = std::max(db, std::abs((a.x + a.width) - (b.x + b.width)));
      wmax[i * n + j] = std::max(a.width, b.width);
    }
  }
  std::vector<std::vector<size_t>> members(n);
  std::vector<char> absorbed(n, 0);
  for (size_t i = 0; i < n; ++i) members[i].push_back(i);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (absorbed[i]) continue;
    for (size_t j = i + 1; j < n; ++j) {
      if (absorbed[j]) continue;
      int32_t m1 = 0, m2 = 0, mw = 0;
      for (size_t m : members[i]) {
        m1 = std::max(m1, d1[m * n + j]);
        m2 = std::max(m2, d2[m * n + j]);
        mw = std::max(mw, wmax[m * n + j]);
      }
      const float limit = eps * static_cast<float>(mw);
      if (static_cast<float>(m1) < limit && static_cast<float>(m2) < limit) {
        members[i].push_back(j);
        absorbed[j] = 1;
      }
    }
  }
  std::vector<RectC> outRects;
  std::vector<uint8_t> outClasses;
  // Groups with fewer than minCount members are dropped. Each kept group becomes its mean left
  // edge, width, height and bottom, with the top set to mean bottom minus mean height. It takes
  // the smallest class label among its members.
  for (size_t i = 0; i < n; ++i) {
    if (absorbed[i] || static_cast<int64_t>(members[i].size()) < minCount) continue;
    int64_t sx = 0, sw = 0, sh = 0, sb = 0;
    uint8_t cls = 0xFF;
    for (size_t m : members[i]) {
      const RectC& r = rects[m];
      sx += r.x;
      sw += r.width;
      sh += r.height;
      sb += static_cast<int64_t>(r.y) + r.height;
      cls = std::min(cls, classes[m]);
    }
    const int64_t cnt = static_cast<int64_t>(members[i].size());
    const int32_t h = static_cast<int32_t>(sh / cnt);
    outRects.push_back(RectC{static_cast<int32_t>(sx / cnt), static_cast<int32_t>(sb / cnt) - h,
                             static_cast<int32_t>(sw / cnt), h});
    outClasses.push_back(cls);
  }
  rects.swap(outRects);
  classes.swap(outClasses);
}

// Endpoints are truncated toward zero first. A vertical pair gives x - x1 = 0; otherwise y = kx +
// (y1 - k x1) is stored as kx - y + c = 0. Example: (0,0) and (2,4) give a = 2, b = -1, c = 0.
void LinePP(LinePara& line, PointfC p1, PointfC p2) {
  const int32_t x1 = TargetToInt32(p1.x), y1 = TargetToInt32(p1.y);
  const int32_t x2 = TargetToInt32(p2.x), y2 = TargetToInt32(p2.y);
  if (x1 == x2) {
    line.a = 1.0f;
    line.b = 0.0f;
    line.c = static_cast<float>(-x1);
    return;
  }
  const float k = static_cast<float>(y1 - y2) / static_cast<float>(x1 - x2);
  line.a = k;
  line.b = -1.0f;
  line.c = static_cast<float>(y1) - static_cast<float>(x1) * k;
}

float DistPoint2Line(float a, float b, float c, float x, float y) {
  return std::fabs((a * x + b * y + c) / std::sqrt(a * a + b * b));
}

// Least-squares fit of y = coef[0] x + coef[1] through the normal equations. Example: (0,1),
// (1,3), (2,5) give det 6, slope 2 and intercept 1.
void LineFit(float* coef, const float* xs, const float* ys, int32_t n) {
  float sx = 0.0f, sy = 0.0f, sxx = 0.0f, sxy = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    sx += xs[i];
    sy += ys[i];
    sxx += xs[i] * xs[i];
    sxy += xs[i] * ys[i];
  }
  const float fn = static_cast<float>(n);
  const float det = fn * sxx - sx * sx;
  coef[0] = (fn * sxy - sx * sy) / det;
  coef[1] = (sxx * sy - sx * sxy) / det;
}

float PointOfLine(const float* p0, const float* p1, float x) {
  return (p1[1] - p0[1]) * (x - p0[0]) / (p1[0] - p0[0]) + p0[1];
}

// Nearest-neighbour crop of a roi given in scaled coordinates, from a source whose rows are
// srcWidth bytes apart; the row-count argument is unused. colTable needs roi.width entries.
void GetRoiImg(uint8_t* dst, const uint8_t* src, int32_t, int32_t srcWidth, RectC roi,
               float scale, uint16_t* colTable) {
  if (roi.width < 1 || roi.height < 1) {
    std::printf("0000000000000000  Roi.width<=0 || Roi.height<=0 , Roi.width=%d,Roi.height=%d",
                roi.width, roi.height);
    return;
  }
  if (!dst || !src || !colTable) {
    std::printf("0000000000000000  !ptr || !img || !tmpColsP, ptr=%p,img=%p,tmpColsP=%p",
                static_cast<void*>(dst), static_cast<const void*>(src),
                static_cast<void*>(colTable));
    return;
  }
  const size_t w = static_cast<size_t>(roi.width);
  // Scale 1 is recognised after multiplying by 1e7 and truncating; its rows are copied directly.
  if (TargetToInt32(static_cast<double>(scale) * 10000000.0) == 10000000) {
    for (int32_t r = 0; r < roi.height; ++r)
      std::memcpy(dst + w * r,
                  src + static_cast<std::ptrdiff_t>(roi.y + r) * srcWidth + roi.x, w);
    return;
  }
  // Output (r, c) reads source row trunc(roi.y/scale) + trunc(r/scale) and column
  // trunc(roi.x/scale) + trunc(c/scale). Example: scale 0.5 maps output column 3 to 6 columns past
  // the roi start.
  for (int32_t c = 0; c < roi.width; ++c)
    colTable[c] = static_cast<uint16_t>(static_cast<uint32_t>(TargetToInt32(static_cast<float>(c) / scale)));
  const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(TargetToInt32(static_cast<float>(roi.y) / scale)) * srcWidth +
                         TargetToInt32(static_cast<float>(roi.x) / scale);
  for (int32_t r = 0; r < roi.height; ++r) {
    const uint8_t* row =
        src + static_cast<std::ptrdiff_t>(TargetToInt32(static_cast<float>(r) / scale)) * srcWidth + base;
    uint8_t* out = dst + w * r;
    int32_t c = 0;
    for (; c + 8 <= roi.width; c += 8) {
      out[c] = row[colTable[c]];
      out[c + 1] = row[colTable[c + 1]];
      out[c + 2] = row[colTable[c + 2]];
      out[c + 3] = row[colTable[c + 3]];
      out[c + 4] = row[colTable[c + 4]];
      out[c + 5] = row[colTable[c + 5]];
      out[c + 6] = row[colTable[c + 6]];
      out[c + 7] = row[colTable[c + 7]];
    }
    for (; c < roi.width; ++c) out[c] = row[colTable[c]];
  }
}

// A line with a = 0 is horizontal at y = -c/b and spans columns 0 to width-1. Otherwise x is
// solved from the line equation; the top point sits at row topRow and the bottom point's y is the
// last image row.
void GetLinePoints(LinePara line, PointfC& top, PointfC& bottom, SizeC size, int32_t topRow) {
  if (line.a == 0.0f) {
    const float y = -line.c / line.b;
    top = PointfC{0.0f, y};
    bottom = PointfC{static_cast<float>(size.width - 1), y};
    return;
  }
  const float ba = line.b / line.a;
  const float ca = line.c / line.a;
  top.y = static_cast<float>(topRow);
  top.x = -(ba * static_cast<float>(topRow) + ca);
  bottom.y = static_cast<float>(size.height - 1);
  bottom.x = -(ba * static_cast<float>(size.height - 2) + ca);
}

// Cramer's rule. A determinant below 1e-7 in size counts as parallel: it returns 0 and leaves p
// untouched. Otherwise p is set and 255 is returned.
uint8_t PointLxL(LinePara l1, LinePara l2, PointfC& p) {
  const float det = l1.a * l2.b - l1.b * l2.a;
  if (std::fabs(det) < 1e-7f) return 0;
  p.x = (l1.b * l2.c - l2.b * l1.c) / det;
  p.y = (l2.a * l1.c - l1.a * l2.c) / det;
  return 255;
}

// Unsigned angle in degrees, 0 to 180, from the arccosine of the normalised dot product. Example:
// (1,0) and (0,1) give 90.
float Ang2Vectors(PointfC u, PointfC v) {
  const float dot = u.x * v.x + u.y * v.y;
  const float lu = std::sqrt(u.x * u.x + u.y * u.y);
  const float lv = std::sqrt(v.x * v.x + v.y * v.y);
  const float deg = std::acos(dot / (lu * lv)) * 180.0f;
  return static_cast<float>(static_cast<double>(deg) / 3.141592653589793);
}

// True when, along rows, either rectangle strictly contains the other's centre, and the same holds
// along columns. The two tests may be met by different centres.
bool CentresInside(const RectC& a, Centre ac, const RectC& b, Centre bc) {
  const bool rows = (a.y < bc.y && bc.y < a.y + a.height) || (b.y < ac.y && ac.y < b.y + b.height);
  const bool cols = (a.x < bc.x && bc.x < a.x + a.width) || (b.x < ac.x && ac.x < b.x + b.width);
  return rows && cols;
}
