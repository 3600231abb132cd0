// Float-to-integer conversions as the 32-bit ARM target performs them.
// C++ leaves out-of-range conversions undefined; the target saturates.
#pragma once

#include <cmath>
#include <cstdint>

// Signed 32-bit conversion: truncates toward zero, saturates at the int32
// limits, NaN gives 0.
static inline int32_t TruncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Store into an 8-bit cell: negatives (and NaN) give 0, other values are
// truncated to unsigned 32 bits (saturating) and keep their low eight bits.
static inline uint8_t StoreUint8(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 4294967295.0) return 0xFF;
  return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu);
}
