// Geometry and rectangle helpers shared by every stage of the
// driver-assistance library. Stateless and re-entrant.
#pragma once

#include <cstdint>
#include <vector>

#include "clock_ms.h"
#include "vision_types.h"

// Centre of a box in whole pixels.
struct Centre {
  int32_t x, y;
};
inline Centre CentreOf(const RectC& r) { return Centre{r.x + r.width / 2, r.y + r.height / 2}; }
// Along each axis the centre of one box lies strictly inside the other.
bool CentresInside(const RectC& a, Centre ac, const RectC& b, Centre bc);

void OverLap(RectC a, RectC b, RectC& intersection, float& overSmaller, float& overLarger);
void MeanGroupRects(std::vector<RectC>& rects);
void GroupRectangles(std::vector<RectC>& rects, std::vector<uint8_t>& classes, int32_t classCount,
                     int32_t minCount, float eps);
void LinePP(LinePara& line, PointfC p1, PointfC p2);
float DistPoint2Line(float a, float b, float c, float x, float y);
void LineFit(float* coef, const float* xs, const float* ys, int32_t n);
float PointOfLine(const float* p0, const float* p1, float x);
void GetRoiImg(uint8_t* dst, const uint8_t* src, int32_t srcHeight, int32_t srcWidth, RectC roi,
               float scale, uint16_t* colTable);
void GetLinePoints(LinePara line, PointfC& top, PointfC& bottom, SizeC size, int32_t topRow);
uint8_t PointLxL(LinePara l1, LinePara l2, PointfC& p);
float Ang2Vectors(PointfC u, PointfC v);
