// The generated night models in a real night detection: the three levels of
// a synthetic night road, scanned with the built-in models. A car's tail
// lights are found at the car, and only there; an empty night road, also
// with street lamps and their reflections, gives nothing.
#include <gtest/gtest.h>

#include <vector>

#include "adas_alloc.h"
#include "adas_records.h"
#include "car_regions.h"
#include "lbp_engine.h"
#include "night_car.h"
#include "road_scene.h"

namespace {

class NightRoad : public ::testing::Test {
 protected:
  RoadScene scene;
  std::vector<uint8_t> frame = std::vector<uint8_t>(640 * 360);
  CARDETECTOR det{};

  void SetUp() override {
    scene.night = true;
    det.width = scene.width;
    det.height = scene.height;
    det.image = frame.data();
    det.lbpContext = qkInitialLBPContext(640, 480, nullptr, 4);
    ASSERT_NE(det.lbpContext, nullptr);
    // The regions and levels as the detection cycle has them before the
    // vanishing row is learnt.
    LINEPAIR lane{};
    InitialCarDetector(lane, det);
    CreatCarDetectMem(det);
  }
  void TearDown() override {
    qkReleaseLBPContext(det.lbpContext);
    for (CARLEVEL* lv : {&det.level0, &det.level1, &det.level2}) FreeNull(lv->buffer);
    FreeNull(det.colTable);
  }
  RoadTruth Render(uint32_t seed) {
    scene.seed = seed;
    RoadTruth truth;
    RenderRoad(scene, 1, frame.data(), &truth);
    return truth;
  }
  // A bright block into the frame: a lamp or a reflection.
  void Light(int x, int y, int w, int h, uint8_t v) {
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) frame[static_cast<size_t>(r * 640 + c)] = v;
  }
  // Night detections of two cycles: model 1 (label 32), then model 0 (31).
  std::vector<std::pair<RectC, uint8_t>> TwoCycles() {
    std::vector<std::pair<RectC, uint8_t>> out;
    for (int cycle = 0; cycle < 2; ++cycle) {
      qkNightCarDetect(det);
      for (size_t i = 0; i < det.detBoxes.size(); ++i) out.emplace_back(det.detBoxes[i], det.detClasses[i]);
    }
    return out;
  }
};

TEST_F(NightRoad, ACarsTailLightsAreFoundAtTheCarAndNowhereElse) {
  struct Case {
    float distanceMm, lateralMm;
    int widthMm;
  };
  // Cars seen at two levels (about 50 to 90 pixels wide): enough raw hits
  // for the group thresholds.
  const Case cases[] = {
      {10000, 0, 1800}, {12000, 0, 1800}, {14000, 1500, 1800}, {16000, 0, 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distanceMm);
    scene.cars = {RoadCar{c.distanceMm, c.lateralMm, c.widthMm}};
    const RoadTruth truth = Render(3);
    const RectC car = truth.carBoxes[0];
    const auto found = TwoCycles();
    ASSERT_FALSE(found.empty()) << "car at " << car.x << "," << car.y << " " << car.width << "x" << car.height;
    for (const auto& [box, label] : found) {
      // The box's centre lies on the car, its width near the car's.
      const int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
      EXPECT_TRUE(cx > car.x && cx < car.x + car.width && cy > car.y - car.height / 2 &&
                  cy < car.y + car.height + car.height / 2)
          << "box " << box.x << "," << box.y << " " << box.width << " for car " << car.x << "," << car.y
          << " " << car.width;
      EXPECT_GT(box.width * 10, car.width * 7);
      EXPECT_LT(box.width * 10, car.width * 14);
      EXPECT_TRUE(label == 31 || label == 32);
    }
  }
}

TEST_F(NightRoad, AnEmptyRoadWithLampsAndReflectionsGivesNothing) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    scene.cars.clear();
    Render(seed);
    EXPECT_TRUE(TwoCycles().empty()) << "empty road";
    // Street lamps above the road, one reflected on it, and a lit bar.
    Light(100, 60, 6, 8, 230);
    Light(500, 90, 10, 10, 200);
    Light(300, 150, 3, 3, 250);
    Light(502, 210, 5, 30, 110);
    Light(200, 120, 60, 4, 180);
    EXPECT_TRUE(TwoCycles().empty()) << "lamps and reflections";
  }
}

}  // namespace
