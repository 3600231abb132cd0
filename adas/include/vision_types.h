// Small value types of the vision engines: the shared geometry records and
// the integer point and range.
#pragma once

#include <cstdint>

#include "geometry_types.h"

struct PointC {
  int32_t x;
  int32_t y;
};

// [start, end)
struct RangeC {
  int32_t start;
  int32_t end;
};
