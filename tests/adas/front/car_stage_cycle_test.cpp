// The front end's cycles with the real search regions and plate cut: the
// fast cycle places the car regions, the slow hand-over copies them and
// cuts the plate band out of the full frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "front_fixture.h"

namespace {

std::vector<uint8_t> smallFrame, fullFrame;

class CarStageCycles : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    smallFrame.assign(640 * 360, 90);
    fullFrame.resize(1920 * 1080);
    for (size_t i = 0; i < fullFrame.size(); ++i) fullFrame[i] = static_cast<uint8_t>(i % 251);
    callbackIn = [](FRAMEIN& f, void*) {
      f.image = smallFrame.data();
      f.width = 640;
      f.height = 360;
      f.fullImage = fullFrame.data();
      fakeNowMs += 5;
    };
  }
};

TEST_F(CarStageCycles, RegionsArePlacedEveryFastCycleAndThePlateBandIsCut) {
  const CARDETECTOR& t = thd.fast.data.track;
  // The centre block up to the cycle after the lane detector's first run.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(FastCycle());
    EXPECT_EQ(t.region0.bottom, 216);
    EXPECT_EQ(t.region2.right, 384);
  }
  ASSERT_TRUE(FastCycle());
  // Then the near band without a learnt row and without lane lines.
  EXPECT_EQ(t.region0.top, 144);
  EXPECT_EQ(t.region0.bottom, 324);
  EXPECT_EQ(t.region0.left, 224);
  EXPECT_EQ(t.region0.right, 416);
  EXPECT_EQ(t.region2.bottom, 359);

  pthread_mutex_lock(&thd.slow.data.dataInMutex);
  GetDataSlow();
  pthread_mutex_unlock(&thd.slow.data.dataInMutex);
  const CARDETECTOR& d = thd.slow.data.detect;
  EXPECT_EQ(d.region0.right, 416);
  EXPECT_EQ(d.region1.top, 108);
  const PLATEDETECTOR& sp = thd.slow.data.plate;
  EXPECT_EQ(sp.detTop, 540);
  EXPECT_EQ(sp.detLeft, 768);
  ASSERT_NE(sp.detImage, nullptr);
  ASSERT_EQ(sp.detImageSize, 385 * 163);
  EXPECT_EQ(memcmp(sp.detImage + 385 * 10, fullFrame.data() + 550 * 1920 + 768, 385), 0);
  EXPECT_EQ(sp.trackImage, nullptr);
}

}  // namespace
