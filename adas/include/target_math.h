// Float-to-integer conversions as the 32-bit ARM target performs them.
// On x86 a plain cast of NaN, infinity or an out-of-range value is undefined;
// the target saturates, and these helpers do the same so that results agree.
#pragma once
#include <cstdint>

// Saturating conversion to a signed 32-bit integer, truncating toward zero:
// NaN gives 0, values beyond the range give INT32_MIN or INT32_MAX.
inline int32_t TargetToInt32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Store into a byte: the value is converted to unsigned 32 bits with
// saturation (negatives and NaN give 0), then its low eight bits are kept.
inline uint8_t TargetToU8(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFF;
  return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu);
}
