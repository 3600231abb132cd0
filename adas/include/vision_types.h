// Small value types shared by every stage of the driver-assistance library.
#pragma once

#include <cstdint>

// Right edge x + width and bottom edge y + height are exclusive.
struct RectC {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct SizeC {
  int32_t width;
  int32_t height;
};

struct PointC {
  int32_t x;
  int32_t y;
};

// [start, end)
struct RangeC {
  int32_t start;
  int32_t end;
};

struct PointfC {
  float x;
  float y;
};

// a*x + b*y + c = 0 (x the column, y the row); angle and distance are the
// Hough cell the lane detector made the line from.
struct LinePara {
  float a;
  float b;
  float c;
  float angle;
  float distance;
};
