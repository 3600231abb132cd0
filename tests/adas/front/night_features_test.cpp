// Golden checksums of the LBP feature images of a generated night frame at
// the first scales of the detection pyramid: any other implementation of
// the resampler and the feature image (the vector forms) must give the same
// bytes, stale cells included.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lbp_engine.h"
#include "road_scene.h"

namespace {

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

TEST(NightFeatures, ThePyramidOfANightFrameHasItsGoldenBytes) {
  RoadScene s;
  s.night = true;
  s.cars = {RoadCar{15000.0f, 0.0f, 1800}};
  std::vector<uint8_t> frame(static_cast<size_t>(s.width) * s.height);
  RenderRoad(s, 1, frame.data(), nullptr);
  LBPContext* c = qkInitialLBPContext(640, 480, nullptr, 4);
  ASSERT_NE(c, nullptr);
  c->resizeSrc = frame.data();
  c->resizeDst = c->scaledImage;
  c->srcWidth = s.width;
  c->srcHeight = s.height;
  std::vector<uint64_t> sums;
  for (float f = 1.0f; f < 2.0f; f *= 1.2f) {
    c->scaledWidth = qkRound(static_cast<double>(static_cast<float>(s.width) / f));
    c->scaledHeight = qkRound(static_cast<double>(static_cast<float>(s.height) / f));
    qkResizeImage(c);
    qkComputeLBPImgNeon(c);
    const size_t cells = static_cast<size_t>(c->scaledWidth) * static_cast<size_t>(c->scaledHeight);
    sums.push_back(Fnv1a(c->scaledImage, cells) ^ Fnv1a(c->lbpImage, 2 * cells) * 31);
  }
  qkReleaseLBPContext(c);
  // Scales 1, 1.2, 1.44 and 1.728, one after the other in one context.
  const std::vector<uint64_t> golden = {0x1183566f9019471bull, 0x3b841d93c2fc51d4ull,
                                        0x69d5fdcddf452bc6ull, 0x4cf3766655d6d6ceull};
  EXPECT_EQ(sums, golden);
}

}  // namespace
