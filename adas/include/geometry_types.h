// Small geometry records shared by every stage of the driver-assistance
// library.
#pragma once
#include <cstdint>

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

struct PointfC {
  float x;
  float y;
};

// Line a*x + b*y + c = 0, then the normal angle (degrees) and the Hough rho
// cell of the stage that made it.
struct LinePara {
  float a;
  float b;
  float c;
  float angle;
  float rho;
};
