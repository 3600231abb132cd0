#include "road_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "front_fixture.h"
#include "geometry.h"
#include "haar_templates.h"

namespace {

uint8_t At(const std::vector<uint8_t>& p, const RoadScene& s, int x, int y) {
  return p[static_cast<size_t>(y) * s.width + x];
}

TEST(RoadScene, ACurvatureMovesTheRoadSidewaysWithTheSquareOfTheDistance) {
  RoadScene s;
  s.dashed = false;
  s.noise = 0;
  std::vector<uint8_t> plane(static_cast<size_t>(s.width) * s.height);
  RoadTruth straight, bent;
  RenderRoad(s, 0, plane.data(), &straight);
  s.curvature = 1.0f / 200000;
  RenderRoad(s, 0, plane.data(), &bent);
  // 100 rows below the horizon: z = f * h / 100, shift k z^2 / 2 * (100 / h).
  const int r = 298;
  const float z = straight.focal * 1000.0f / 100.0f;
  const float shift = z * z / 200000 / 2 * 0.1f;
  EXPECT_NEAR(bent.leftX[r] - straight.leftX[r], shift, 0.01f);
  EXPECT_NEAR(bent.rightX[r] - straight.rightX[r], shift, 0.01f);
  EXPECT_GT(bent.leftX[220] - straight.leftX[220], 4 * shift);
  EXPECT_EQ(At(plane, s, static_cast<int>(lroundf(bent.rightX[r])), r), 220);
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
  // The drawn run [x - w/2, x + w/2) of columns is centred half a column left of x.
  EXPECT_NEAR(t.leftX[r], 320 - 1428.0f * 100 / 1000 - 0.5f, 1e-3);
  EXPECT_NEAR(t.rightX[r], 320 + 1428.0f * 100 / 1000 - 0.5f, 1e-3);
  // Both lines run 55 degrees from the vertical, as the guide lines assume.
  const float angle = atanf((t.leftX[250] - t.leftX[320]) / (320 - 250)) * 180 / 3.14159265f;
  EXPECT_NEAR(angle, 55.0f, 0.1f);
  EXPECT_TRUE(std::isnan(t.leftX[100]));

  EXPECT_EQ(At(plane, s, static_cast<int>(lroundf(t.leftX[r])), r), 220);
  EXPECT_EQ(At(plane, s, static_cast<int>(lroundf(t.rightX[r])), r), 220);
  // The truth is the middle of the painted columns, near and far.
  for (const int row : {210, 250, r, 330})
    for (const float x : {t.leftX[row], t.rightX[row]}) {
      int first = static_cast<int>(lroundf(x)), last = first;
      while (At(plane, s, first - 1, row) == 220) --first;
      while (At(plane, s, last + 1, row) == 220) ++last;
      EXPECT_NEAR((first + last) / 2.0f, x, 0.5f) << row;
    }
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

TEST(RoadScene, CarsOfAClassAreDrawnAsTheirModelsPattern) {
  RoadScene s;
  s.noise = 0;
  s.cars = {{15000, 0, 1800, 9}, {30000, 2000, 1800}};
  std::vector<uint8_t> plane(static_cast<size_t>(s.width) * s.height);
  RoadTruth t;
  RenderRoad(s, 0, plane.data(), &t);
  ASSERT_EQ(t.carBoxes.size(), 2u);
  // Truth in drawing order: farthest first.
  const RectC plain = t.carBoxes[0], box = t.carBoxes[1];
  const HaarTemplate& p = haarTemplates[kHaarPlateModelCount + 9];
  EXPECT_EQ(box.height, box.width * p.height / p.width);
  EXPECT_EQ(plain.height, static_cast<int>(lroundf(plain.width * 0.8f)));
  for (int yy : {0, box.height / 2, box.height - 1})
    for (int xx : {0, box.width / 3, box.width - 1})
      EXPECT_EQ(At(plane, s, box.x + xx, box.y + yy),
                p.pixels[(yy * p.height / box.height) * p.width + xx * p.width / box.width]);
  EXPECT_EQ(At(plane, s, box.x + box.width / 2, box.y + box.height), 15);  // shadow
  // At night a class car is the tail-light pair all the same.
  s.night = true;
  RenderRoad(s, 0, plane.data(), &t);
  EXPECT_EQ(At(plane, s, t.carBoxes[1].x, t.carBoxes[1].y + t.carBoxes[1].height * 6 / 10), 240);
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

// The marking's centre column per row on one side of the image centre,
// fitted by least squares over rows top..bottom; the fitted end points are
// what the lane stage hands the warning (upper end first).
bool MeasureLine(const std::vector<uint8_t>& p, const RoadScene& s, int top, int bottom, bool left,
                 PointfC ends[2]) {
  double n = 0, sr = 0, sx = 0, srr = 0, srx = 0;
  for (int r = top; r <= bottom; ++r) {
    double sum = 0;
    int count = 0;
    for (int x = left ? 0 : s.width / 2; x < (left ? s.width / 2 : s.width); ++x)
      if (At(p, s, x, r) >= 200) sum += x, ++count;
    if (count == 0) continue;
    const double x = sum / count;
    n += 1, sr += r, sx += x, srr += double(r) * r, srx += r * x;
  }
  if (n < 2) return false;
  const double slope = (n * srx - sr * sx) / (n * srr - sr * sr);
  const double offset = (sx - slope * sr) / n;
  ends[0] = {static_cast<float>(offset + slope * top), static_cast<float>(top)};
  ends[1] = {static_cast<float>(offset + slope * bottom), static_cast<float>(bottom)};
  return true;
}

float AngleFromVertical(const PointfC ends[2]) {
  return Ang2Vectors(PointfC{ends[1].x - ends[0].x, ends[1].y - ends[0].y},
                     PointfC{0, ends[1].y - ends[0].y});
}

using RoadDeparture = FrontFixture;

// The lane warning's crossing rule: a side starts crossing when its ratio to
// the learned angle is below 0.85 while the other side's is above 1.0, and
// stops above 0.9.
TEST_F(RoadDeparture, DriftChosenFromTheGeometryDrivesTheLeftRatioUnder085) {
  Start();
  const WARN& w = warn();
  const float mean = w.sideL.angleSum / static_cast<float>(w.sideL.angleCount);
  RoadScene s;
  s.dashed = false;
  // The scene is the library's own camera model.
  ASSERT_EQ(static_cast<float>(w.camHeight), s.camHeightMm);
  ASSERT_FLOAT_EQ(w.focal, SceneFocal(s));
  ASSERT_FLOAT_EQ(mean, 55.0f);
  EXPECT_NEAR(LineAngleDeg(s.laneHalfWidthMm, s.camHeightMm), mean, 0.05f);
  const float threshold = DriftForLeftAngle(s, 0.85f * mean);
  EXPECT_NEAR(threshold, -365.0f, 2.0f);
  EXPECT_LT(kLeftDepartureDriftMm, threshold - 50.0f);

  enum Crossing { kNone, kLeft, kRight, kLeftUnchanged };
  struct Case {
    float driftMm;
    Crossing want;
  };
  const Case cases[] = {
      {0, kNone},
      {kLeftDepartureDriftMm, kLeft},
      {-kLeftDepartureDriftMm, kRight},
      {-300, kLeftUnchanged},  // between 0.85 and 0.9
      {-200, kNone},
  };
  std::vector<uint8_t> plane(static_cast<size_t>(s.width) * s.height);
  for (const Case& c : cases) {
    s.offsetMm = c.driftMm;
    RoadTruth truth;
    RenderRoad(s, 0, plane.data(), &truth);
    const int top = truth.horizonRow + 20, bottom = s.height * 92 / 100 - 1;
    PointfC left[2], right[2];
    ASSERT_TRUE(MeasureLine(plane, s, top, bottom, true, left)) << c.driftMm;
    ASSERT_TRUE(MeasureLine(plane, s, top, bottom, false, right)) << c.driftMm;
    const float angL = AngleFromVertical(left), angR = AngleFromVertical(right);
    // The painted lines follow the geometry.
    EXPECT_NEAR(angL, LineAngleDeg(s.laneHalfWidthMm + c.driftMm, s.camHeightMm), 0.3f) << c.driftMm;
    EXPECT_NEAR(angR, LineAngleDeg(s.laneHalfWidthMm - c.driftMm, s.camHeightMm), 0.3f) << c.driftMm;
    const float ratioL = angL / mean, ratioR = angR / mean;
    Crossing got = kLeftUnchanged;
    if (ratioL < 0.85f && ratioR > 1.0f) got = kLeft;
    else if (ratioR < 0.85f && ratioL > 1.0f) got = kRight;
    else if (ratioL > 0.9f && ratioR > 0.9f) got = kNone;
    EXPECT_EQ(got, c.want) << c.driftMm << " mm: ratios " << ratioL << " " << ratioR;
  }
}

}  // namespace
