// Stand-still detector on a still, a moving and a dark picture, and the
// line fit check.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "front_fixture.h"
#include "line_fit_check.h"
#include "stand_still.h"
#include "warn_setup.h"

namespace {

class StandStill : public FrontFixture {
 protected:
  std::vector<uint8_t> image;

  void SetUp() override {
    FrontFixture::SetUp();
    Start();  // 640 x 360
    warn().firstFrame = 0;
    image.assign(640 * 360, 0);
    Texture(0, 60);
    warn().image = image.data();
    warn().carBoxes = {RectC{300, 200, 40, 30}};
  }

  // A road texture shifted by `shift` columns around grey level `base`.
  void Texture(int shift, int base) {
    for (int y = 0; y < 360; ++y)
      for (int x = 0; x < 640; ++x)
        image[y * 640 + x] = static_cast<uint8_t>(base + ((x + shift) * 7 + y * 13) % 40);
  }

  // Frames until `stopped` rises, or -1.
  int FramesUntilStopped(int limit, bool moving) {
    for (int f = 1; f <= limit; ++f) {
      if (moving) Texture(f * 5, 60);
      MoveDetect(warn());
      if (warn().stopped) return f;
    }
    return -1;
  }
};

TEST_F(StandStill, AStillPictureStopsAtTheNinetiethFrame) {
  EXPECT_EQ(FramesUntilStopped(200, false), 90);
  EXPECT_EQ(warn().stopState, 0xFF);
  // Moving again: more than 15 high scores at stable brightness.
  for (int f = 0; f < 60 && warn().stopped; ++f) {
    Texture(f * 5, 60);
    MoveDetect(warn());
  }
  EXPECT_EQ(warn().stopped, 0);
  EXPECT_EQ(warn().moving, 0xFF);
}

TEST_F(StandStill, AMovingPictureNeverStops) { EXPECT_EQ(FramesUntilStopped(300, true), -1); }

TEST_F(StandStill, ADarkPictureNeverStops) {
  std::memset(image.data(), 5, image.size());
  EXPECT_EQ(FramesUntilStopped(300, false), -1);
}

TEST_F(StandStill, WithoutTrackedCarsTheDetectorIsNotArmed) {
  warn().carBoxes.clear();
  EXPECT_EQ(FramesUntilStopped(300, false), -1);
  EXPECT_EQ(warn().changeIdx, 0);
}

// A tall narrow image passes the start-up check but leaves a patch without
// columns: no evaluation, no division by zero.
TEST(StandStillSmall, APatchWithoutPixelsIsNotEvaluated) {
  WARN w{};
  w.firstFrame = 0xFF;
  IniWarn(w, 500, 16);
  w.firstFrame = 0;
  std::vector<uint8_t> image(500 * 16, 80);
  w.image = image.data();
  w.carBoxes = {RectC{1, 1, 4, 4}};
  ASSERT_EQ(w.patchRows * w.patchCols, 0);
  for (int f = 0; f < 200; ++f) MoveDetect(w);
  EXPECT_EQ(w.stopped, 0);
  EXPECT_EQ(w.changeIdx, 0);
  free(w.widthTable);
  free(w.results);
  free(w.plateResults);
  free(w.rowStripes);
  free(w.patchPrev);
  free(w.patchCur);
  free(w.colTable);
  for (auto* a : w.laneArr) free(a);
}

TEST_F(StandStill, ThePatchMovesUnderTheLearntRowAfter1800Frames) {
  WARN& w = warn();
  w.vpValid = 0xFF;
  w.vpRow = 200;
  w.laneBottomRow = 330;
  w.laneMidCol = 320;
  w.moveFrame = 1799;
  MoveDetect(w);
  EXPECT_EQ(w.moveFrame, 1800);  // not yet
  MoveDetect(w);
  EXPECT_EQ(w.moveFrame, 0);  // the next frame takes the reference
  EXPECT_FLOAT_EQ(w.patchCorners[0].x, 256.0f);
  EXPECT_FLOAT_EQ(w.patchCorners[0].y, 176.0f);
  EXPECT_FLOAT_EQ(w.patchCorners[3].x, 384.0f);
  EXPECT_EQ(w.patchRows, static_cast<int>(0.375f * 154));
  // A rectangle outside the image keeps the old patch.
  w.moveFrame = 1801;
  w.laneBottomRow = 400;
  MoveDetect(w);
  EXPECT_EQ(w.moveFrame, 1802);
  EXPECT_FLOAT_EQ(w.patchCorners[0].y, 176.0f);
}

TEST_F(StandStill, LineJudgeAcceptsPointsOnALineAndRefusesScatter) {
  float xs[10], ys[10], line[2];
  for (int i = 0; i < 10; ++i) {
    xs[i] = static_cast<float>(i * 10);
    ys[i] = 0.5f * xs[i] + 40.0f;
  }
  EXPECT_EQ(LineJudge(line, xs, ys, 10, warn()), 0xFF);
  EXPECT_NEAR(line[0], 0.5f, 1e-5);
  EXPECT_NEAR(line[1], 40.0f, 1e-3);
  ys[3] += 5.0f;
  ys[7] -= 5.0f;
  EXPECT_EQ(LineJudge(line, xs, ys, 10, warn()), 0);
  // Two points cannot pass.
  EXPECT_EQ(LineJudge(line, xs, ys, 2, warn()), 0);
}

}  // namespace
