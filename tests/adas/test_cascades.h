// Two hand-made cascades for trial-order tests: one that no window can pass
// and one that every window with some texture passes (the scan still skips
// windows that are nearly flat or dark). Put them into chosen cascade slots
// of a detector record to decide which classes can fire.
#pragma once

#include <cstdint>

#include "haar_cascade.h"

class TestCascade {
 public:
  // A single stage of one feature voting 1.0 whatever the window holds; the
  // stage threshold decides: 0.5 always passes, 2.0 never does.
  TestCascade(bool fires, int32_t windowWidth = 24, int32_t windowHeight = 24) {
    rect_.channel = 0;
    rect_.rect[0] = HaarRect{0, 0, static_cast<uint8_t>(windowWidth),
                             static_cast<uint8_t>(windowHeight), -1};
    rect_.rect[1] = HaarRect{0, 0, static_cast<uint8_t>(windowWidth / 2),
                             static_cast<uint8_t>(windowHeight), 2};
    feature_ = FeaturePara{0.0f, 0, -1, 1.0f, 1.0f};
    stage_ = StagePara{1, fires ? 0.5f : 2.0f, -1, -1, -1};
    LoadCascadeData(detector_, CascadePara{1, kHaarCascadeTag, 1, windowWidth, windowHeight, 0, 0, 0.0f},
                    &stage_, &feature_, &rect_);
  }
  ~TestCascade() { ReleaseHaarDetector(detector_); }
  TestCascade(const TestCascade&) = delete;
  TestCascade& operator=(const TestCascade&) = delete;

  HaarClassifierCascade* cascade() const { return detector_ ? detector_->cascade : nullptr; }

 private:
  HaarDetector* detector_ = nullptr;
  StagePara stage_{};
  FeaturePara feature_{};
  HaarFeature rect_{};
};

inline TestCascade& NeverFireCascade() {
  static TestCascade c(false);
  return c;
}
inline TestCascade& AlwaysFireCascade() {
  static TestCascade c(true);
  return c;
}
