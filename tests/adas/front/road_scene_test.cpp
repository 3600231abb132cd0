#include "road_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

uint8_t At(const std::vector<uint8_t>& p, const RoadScene& s, int x, int y) {
  return p[static_cast<size_t>(y) * s.width + x];
}

TEST(RoadScene, MarkingsFollowThePinholeModelAt55Degrees) {
  RoadScene s;
  s.dashed = false;
  s.noise = 0;
  std::vector<uint8_t> plane(static_cast<size_t>(s.width) * s.height);
  RoadTruth t;
  RenderRoad(s, 0, plane.data(), &t);

  EXPECT_NEAR(t.focal, 456.96f, 0.01f);  // the library's focal length at 360 rows
  EXPECT_EQ(t.horizonRow, 198);
  // A row 100 below the horizon sees the road at f * h / 100.
  const int r = 298;
  EXPECT_NEAR(t.leftX[r], 320 - 1428.0f * 100 / 1000, 1e-3);
  EXPECT_NEAR(t.rightX[r], 320 + 1428.0f * 100 / 1000, 1e-3);
  // Both lines run 55 degrees from the vertical, as the guide lines assume.
  const float angle = atanf((t.leftX[250] - t.leftX[320]) / (320 - 250)) * 180 / 3.14159265f;
  EXPECT_NEAR(angle, 55.0f, 0.1f);
  EXPECT_TRUE(std::isnan(t.leftX[100]));

  EXPECT_EQ(At(plane, s, static_cast<int>(lroundf(t.leftX[r])), r), 220);
  EXPECT_EQ(At(plane, s, static_cast<int>(lroundf(t.rightX[r])), r), 220);
  EXPECT_EQ(At(plane, s, 320, r), 90);      // asphalt
  EXPECT_EQ(At(plane, s, 320, 50), 170);    // sky
  EXPECT_EQ(At(plane, s, 320, 355), 40);    // bonnet
}

TEST(RoadScene, DriftShiftsTheLinesAndDashesMove) {
  RoadScene s;
  s.noise = 0;
  std::vector<uint8_t> plane(static_cast<size_t>(s.width) * s.height);
  RoadTruth centred, drifted;
  RenderRoad(s, 0, plane.data(), &centred);
  s.offsetMm = 500;  // camera moved right: the lines move left
  RenderRoad(s, 0, plane.data(), &drifted);
  EXPECT_NEAR(centred.leftX[298] - drifted.leftX[298], 50.0f, 1e-3);

  // Dashes: some rows of the line are painted, some are not, and moving on
  // changes which.
  auto painted = [&](const RoadScene& sc, std::vector<int>& rows) {
    RoadTruth t;
    RenderRoad(sc, 0, plane.data(), &t);
    rows.clear();
    for (int y = t.horizonRow + 1; y < sc.height * 92 / 100; ++y)
      if (At(plane, sc, static_cast<int>(lroundf(t.leftX[y])), y) == 220) rows.push_back(y);
  };
  s.offsetMm = 0;
  std::vector<int> a, b;
  painted(s, a);
  s.travelledMm = 6000;
  painted(s, b);
  EXPECT_FALSE(a.empty());
  EXPECT_LT(a.size(), static_cast<size_t>(s.height * 92 / 100 - 199));
  EXPECT_NE(a, b);
}

TEST(RoadScene, CarsAreDarkBoxesOverAShadowAtTheirDistance) {
  struct Case {
    float distanceM;
    int widthMm;
  };
  const Case cases[] = {{10, 1800}, {20, 1500}, {40, 2400}};
  for (const Case& c : cases) {
    RoadScene s;
    s.noise = 0;
    s.cars = {{c.distanceM * 1000, 0, c.widthMm}};
    std::vector<uint8_t> plane(static_cast<size_t>(s.width) * s.height);
    RoadTruth t;
    RenderRoad(s, 0, plane.data(), &t);
    ASSERT_EQ(t.carBoxes.size(), 1u);
    const RectC box = t.carBoxes[0];
    const float k = t.focal / (c.distanceM * 1000);
    EXPECT_NEAR(box.width, c.widthMm * k, 1.0) << c.distanceM;
    EXPECT_NEAR(box.y + box.height, 198 + 1000 * k, 1.0) << c.distanceM;
    EXPECT_NEAR(box.x + box.width / 2.0, 320, 1.0);
    EXPECT_FLOAT_EQ(t.carDistancesM[0], c.distanceM);
    EXPECT_EQ(At(plane, s, box.x + box.width / 2, box.y + box.height / 2), 40);
    EXPECT_EQ(At(plane, s, box.x + box.width / 2, box.y + box.height), 15);  // shadow
  }
}

TEST(RoadScene, NightCarsAreTailLightPairs) {
  RoadScene s;
  s.noise = 0;
  s.night = true;
  s.cars = {{15000, 0, 1800}};
  std::vector<uint8_t> plane(static_cast<size_t>(s.width) * s.height);
  RoadTruth t;
  RenderRoad(s, 0, plane.data(), &t);
  const RectC box = t.carBoxes.at(0);
  const int ly = box.y + box.height * 6 / 10;
  EXPECT_EQ(At(plane, s, box.x, ly), 240);
  EXPECT_EQ(At(plane, s, box.x + box.width - 1, ly), 240);
  EXPECT_LT(At(plane, s, box.x + box.width / 2, ly), 40);
}

TEST(RoadScene, NoiseIsDeterministicAndBounded) {
  RoadScene s;
  std::vector<uint8_t> a(static_cast<size_t>(s.width) * s.height), b(a.size()), clean(a.size());
  RenderRoad(s, 5, a.data(), nullptr);
  RenderRoad(s, 5, b.data(), nullptr);
  EXPECT_EQ(a, b);
  RenderRoad(s, 6, b.data(), nullptr);
  EXPECT_NE(a, b);
  s.noise = 0;
  RenderRoad(s, 5, clean.data(), nullptr);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_LE(std::abs(a[i] - clean[i]), 4) << i;
}

}  // namespace
