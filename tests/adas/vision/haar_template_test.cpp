// The generated models find the synthetic patterns they were fitted to,
// and nothing on an empty or noisy road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "haar_models.h"
#include "haar_scan.h"
#include "haar_templates.h"
#include "mat_c.h"

namespace {

struct Frame {
  int rows, cols;
  std::vector<uint8_t> px;
  MatC* hdr;
  Frame(int r, int c, uint8_t fill) : rows(r), cols(c), px(r * c, fill) {
    hdr = CreateMatHeaderC(r, c, kMat8U);
    hdr->data = px.data();
  }
  ~Frame() { ReleaseMatC(&hdr); }
  // The pattern resized by `scale` (nearest pixel) with its top-left corner at (x, y).
  void Paste(const HaarTemplate& t, int x, int y, float scale = 1.0f) {
    const int w = static_cast<int>(static_cast<double>(t.width * scale) + 0.5);
    const int h = static_cast<int>(static_cast<double>(t.height * scale) + 0.5);
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        const int sy = std::min(t.height - 1, static_cast<int>(static_cast<float>(yy) / scale));
        const int sx = std::min(t.width - 1, static_cast<int>(static_cast<float>(xx) / scale));
        px[(y + yy) * cols + x + xx] = t.pixels[sy * t.width + sx];
      }
  }
};

struct Memory {
  HAARMEM mem{};
  ~Memory() {
    for (ROCPS& s : mem.rocps)
      for (MatC** m : {&s.chan0Sum, &s.chan1Sum, &s.graySqSum, &s.graySum, &s.chan0Img, &s.chan1Img})
        ReleaseMatC(m);
  }
};

TEST(GeneratedModels, EachFindsItsPatternWhereItWasPasted) {
  // Pasted on the grid of the first scales (ystep 1.5): column 30 = 20 * 1.5.
  const int px = 30, py = 30;
  for (int m = 0; m < kHaarModelCount; ++m) {
    const HaarTemplate& t = haarTemplates[m];
    HaarDetector* det = nullptr;
    LoadHaarModel(det, haarModels[m]);
    for (float scale : {1.0f, 1.2f, 1.44f}) {
      SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(scale));
      const int w = static_cast<int>(static_cast<double>(t.width * scale) + 0.5);
      const int h = static_cast<int>(static_cast<double>(t.height * scale) + 0.5);
      Frame frame(140, 180, t.background);
      frame.Paste(t, px, py, scale);
      Memory mem;
      std::vector<RectC> hits;
      HaarDetectObjectsForROC(hits, frame.hdr, mem.mem, det->cascade, 1.2f, SizeC{w, h}, SizeC{w, h}, 0, 0, 1,
                              0, 0);
      bool found = false;
      for (const RectC& r : hits) {
        EXPECT_EQ(r.width, w);
        // Neighbouring windows may fire too, within a sixth of the window.
        EXPECT_LE(std::abs(r.x - px), std::max(4, w / 6));
        EXPECT_LE(std::abs(r.y - py), std::max(4, h / 6));
        found = found || (std::abs(r.x - px) <= 2 && std::abs(r.y - py) <= 2);
      }
      EXPECT_TRUE(found) << hits.size() << " hits";
    }
    ReleaseHaarDetector(det);
  }
}

TEST(GeneratedModels, NoisyRoadGivesNothing) {
  std::mt19937 rng(1);
  Frame frame(180, 320, 0);
  // Rough noise above, a smooth shaded road with fine noise below.
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x)
      frame.px[y * 320 + x] = static_cast<uint8_t>(
          y < 90 ? 60 + rng() % 120 : 80 + (x + y) / 6 + 30 * std::sin(x * 0.05) + rng() % 15);
  for (int m = 0; m < kHaarModelCount; ++m) {
    HaarDetector* det = nullptr;
    LoadHaarModel(det, haarModels[m]);
    Memory mem;
    std::vector<RectC> hits;
    HaarDetectObjectsForROC(hits, frame.hdr, mem.mem, det->cascade, 1.2f, SizeC{0, 0}, SizeC{0, 0},
                            0, 0, 1, 0, 0);
    EXPECT_TRUE(hits.empty()) << haarModels[m].name << ": " << hits.size();
    ReleaseHaarDetector(det);
  }
}

}  // namespace
