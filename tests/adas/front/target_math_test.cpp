/*
 * Checks two conversions from double: TargetToInt32 truncates toward zero and saturates, with NaN
 * giving 0 and the infinities giving the int32 limits, while TargetToU8 gives 0 for negatives and
 * NaN, 255 for infinity and huge values, and otherwise the low eight bits of the truncated value.
 * On ARM builds a further test compares both helpers with plain casts on that hardware.
 */
#include "target_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TargetMath, SignedConversionSaturatesLikeTheTarget) {
  const std::pair<double, int32_t> cases[] = {
      {0.0, 0},           {-3.7, -3},        {3.99, 3},
      {kNaN, 0},          {kInf, INT32_MAX}, {-kInf, INT32_MIN},
      {1e10, INT32_MAX},  {-1e10, INT32_MIN}, {2147483647.0, INT32_MAX},
      {2147483646.5, 2147483646}, {-2147483648.0, INT32_MIN}, {-2147483647.9, -2147483647},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(TargetToInt32(v), want) << v;
}

TEST(TargetMath, ByteStoreKeepsTheLowEightBitsOfNonNegativeValues) {
  // Worked wrap: 300.0 truncates to 300, and 300 - 256 = 44.
  const std::pair<double, uint8_t> cases[] = {
      {-5.0, 0},   {-0.5, 0},    {kNaN, 0},     {0.9, 0},     {255.9, 255},
      {256.0, 0},  {300.0, 44},  {511.0, 255},  {kInf, 255},  {1e12, 255},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(TargetToU8(v), want) << v;
}

}  // namespace

#if defined(__arm__)
namespace {

// On the target itself a plain conversion is the VFP instruction, which
// saturates: the helpers must give exactly what it gives.
TEST(TargetMath, HelpersGiveWhatTheTargetInstructionGives) {
  const double values[] = {0.0,  -3.7,  3.99,  kNaN,  kInf,   -kInf,  1e10,  -1e10, 2147483647.0,
                           2147483646.5, -2147483648.0, -2147483649.0, 255.9, 256.0, 300.0, 4294967296.0};
  for (const double v : values) {
    // The volatile reads and stores make the casts run on the target at run time, so the
    // comparison uses the hardware conversion.
    volatile double in = v;
    volatile int32_t s = static_cast<int32_t>(in);
    volatile uint8_t b = static_cast<uint8_t>(in);
    EXPECT_EQ(TargetToInt32(v), s) << v;
    EXPECT_EQ(TargetToU8(v), b) << v;
  }
}

}  // namespace
#endif
