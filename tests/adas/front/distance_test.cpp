// Distance model and the per-track distance and time histories.
#include <gtest/gtest.h>

#include <cmath>

#include "dist_history.h"
#include "distance_model.h"
#include "front_fixture.h"
#include "warn_setup.h"

namespace {

class Distances : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    Start();  // 640 x 360, default view angles
    warn().firstFrame = 0;
  }
  uint16_t* Row(int r) { return warn().widthTable + r * 4; }
};

TEST_F(Distances, ABoxInAnEmptyPartOfTheTableLandsInTheWidestClassOneRowDown) {
  const RectC box{300, 250, 60, 50};  // last row 299
  UpdateTable(warn(), box);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Row(299)[k], 0) << k;
  EXPECT_EQ(Row(300)[3], 60);
  uint8_t cls = 5;
  const float d = DistanceOfCar(warn(), box, cls);
  EXPECT_EQ(cls, 3);
  // Row 300 lies 120 rows below the centre: past the 10 m row (45 rows),
  // so the row distance takes part; the width alone would give 18.3 m.
  EXPECT_NEAR(warn().focal * 2400.0f / 60.0f / 1000.0f, 18.28f, 0.01f);
  EXPECT_GT(d, 3.0f);
  EXPECT_LT(d, 18.3f);
  EXPECT_EQ(warn().tableDirty, 0);
}

TEST_F(Distances, ABoxAboveTheTenMetreRowGetsThePureWidthDistance) {
  Row(220)[1] = 40;
  Row(220)[0] = 35;
  Row(220)[2] = 46;
  Row(220)[3] = 52;
  uint8_t cls = 5;
  const float d = DistanceOfCar(warn(), RectC{300, 190, 40, 30}, cls);  // bottom row 220 < 225
  EXPECT_EQ(cls, 1);
  EXPECT_FLOAT_EQ(d, static_cast<float>(static_cast<double>(warn().focal * 1800.0f / 40.0f) / 1000.0));
  // A disagreeing table marks itself for sorting.
  cls = 1;
  DistanceOfCar(warn(), RectC{300, 190, 80, 30}, cls);  // 52 / 80 < 0.7
  EXPECT_EQ(warn().tableDirty, 0xFF);
  EXPECT_EQ(cls, 1);  // a car keeps its class
}

// Boxes at the table's edges: rows that do not exist are neither read nor
// written (ASan), and a zero width divides nothing.
TEST_F(Distances, TableEdgesAndEmptyBoxesAreSafe) {
  UpdateTable(warn(), RectC{10, 0, 20, 1});          // last row 0
  UpdateTable(warn(), RectC{10, 340, 20, 20});       // last row 359
  UpdateTable(warn(), RectC{10, 350, 20, 40});       // beyond the image
  uint8_t cls = 5;
  EXPECT_TRUE(std::isfinite(DistanceOfCar(warn(), RectC{10, 340, 20, 20}, cls)));  // row 360
  EXPECT_EQ(DistanceOfCar(warn(), RectC{10, 300, 0, 20}, cls), 0.0f);
  EXPECT_NEAR(DistanceOfPlate(warn(), RectC{0, 0, 44, 10}, 0), warn().focal * 10.0f / 1000.0f, 1e-4);
}

// The table learns widths relative to what it has seen, with nothing that
// ties a class to millimetres: a car of one width seen alone, from 40 m in
// to 8 m and out again, is written into the widest class on every row, its
// later widths always agree with that (so the table never needs sorting and
// is never offered for saving), and each new track of the same car is
// classed 2400 mm again.
TEST_F(Distances, ALoneCarOfOneWidthIsLearntAsTheWidestClassAndNeverDisagrees) {
  const float focal = warn().focal;
  const int horizon = 198;  // the drawn road's: 55 % of 360 rows
  for (int pass = 0; pass < 3; ++pass)
    for (int step = 0; step <= 64; ++step) {
      const float m = step <= 32 ? 40.0f - static_cast<float>(step) : 8.0f + static_cast<float>(step - 32);
      const int w = static_cast<int>(std::lround(focal * 1.8f / m));
      const int bottom = horizon + static_cast<int>(std::lround(focal / m));
      const RectC box{320 - w / 2, bottom - w * 4 / 5, w, w * 4 / 5};
      UpdateTable(warn(), box);
      uint8_t cls = 5;  // a new track every time
      DistanceOfCar(warn(), box, cls);
      EXPECT_EQ(cls, 3) << "pass " << pass << " at " << m << " m";
    }
  EXPECT_EQ(warn().tableDirty, 0);
}

// An observation closest to class 0 or 1 is taken as the next wider class
// when a row above holds a smaller entry of that class (in a table whose
// columns rise with the row, any learnt row above does): its width goes
// into the wider class and the matched class takes the entry of that row.
// Without such a row it stays in its class, and the row's narrowest and
// widest entries move to what a 1500 and a 2400 mm car would measure there.
TEST_F(Distances, AMatchOfClassZeroOrOneIsTakenAsTheNextWiderClass) {
  struct Case {
    bool rowAbove;
    uint16_t expected[4];
  };
  for (const Case& c : {Case{true, {19, 22, 25, 30}}, Case{false, {20, 25, 27, 33}}}) {
    SCOPED_TRACE(c.rowAbove ? "a learnt row above" : "nothing learnt above");
    for (int r = 0; r < 360; ++r)
      for (int k = 0; k < 4; ++k) Row(r)[k] = 0;
    const uint16_t above[4] = {18, 22, 24, 30}, row[4] = {19, 25, 27, 34}, below[4] = {22, 28, 32, 40};
    for (int k = 0; k < 4; ++k) {
      Row(199)[k] = c.rowAbove ? above[k] : 0;
      Row(200)[k] = row[k];
      Row(201)[k] = below[k];
    }
    // 25 pixels matches class 1 of row 200 exactly.
    UpdateTable(warn(), RectC{300, 181, 25, 20});
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Row(200)[k], c.expected[k]) << k;
  }
}

class Histories : public Distances {
 protected:
  void Car(RectC box, uint16_t id, uint8_t type = 1) {
    WARN& w = warn();
    w.carBoxes.push_back(box);
    w.carIds.push_back(id);
    w.carTypes.push_back(type);
    if (id > w.maxCarId) w.maxCarId = id;
  }
  void Cycle(std::vector<RectC> boxes, uint16_t id = 2) {
    warn().carBoxes.clear();
    warn().carIds.clear();
    warn().carTypes.clear();
    for (const RectC& b : boxes) Car(b, id);
    UpdataDistTime(warn());
  }
};

TEST_F(Histories, RingsFillAndTheMeansSmooth) {
  const RectC box{300, 250, 60, 50};
  Cycle({box});
  const CARDISTTIMG& r = warn().carRings[2];
  EXPECT_EQ(r.ringIdx, 0);
  EXPECT_EQ(r.boxIdx, 0);
  EXPECT_EQ(r.distIdx, 0);
  EXPECT_EQ(warn().carBoxes[0].width, 60);
  EXPECT_FLOAT_EQ(warn().carDists[0], r.rawDists[0]);
  for (int i = 2; i <= 11; ++i) Cycle({RectC{300 + i, 250, 60, 50}});
  EXPECT_TRUE(r.boxFull);
  EXPECT_TRUE(r.distFull);
  EXPECT_FALSE(r.ringFull);
  // Boxes 2..11 are in the ring: mean x = 306 (integer mean of 302..311).
  EXPECT_EQ(warn().carBoxes[0].x, (302 + 311) * 10 / 2 / 10);
  for (int i = 12; i <= 31; ++i) Cycle({box});
  EXPECT_TRUE(r.ringFull);
  EXPECT_EQ(r.ringIdx, 0);
}

TEST_F(Histories, NightCarsUseAShrunkBoxButKeepTheirMeanBox) {
  warn().carBoxes = {RectC{260, 240, 120, 60}};
  warn().carIds = {2};
  warn().carTypes = {31};
  UpdataDistTime(warn());
  EXPECT_EQ(warn().carBoxes[0].width, 120);
  EXPECT_EQ(warn().carBoxes[0].height, 60);
  // The table learnt the shrunk box: 100 wide, ending on row 240 + 50 - 1.
  const uint16_t* row = warn().widthTable + 290 * 4;
  EXPECT_EQ(row[3], 100);
}

TEST_F(Histories, HistoriesGrowWithTheIdsAndResetWhenACarIsMissing) {
  Cycle({RectC{300, 250, 60, 50}}, 25);
  EXPECT_EQ(warn().ringCount, 26);
  EXPECT_EQ(warn().carRings.size(), 26u);
  EXPECT_EQ(warn().carRings[22].id, 22);
  EXPECT_EQ(warn().carRings[25].widthClass, 3);
  Cycle({});
  EXPECT_EQ(warn().carRings[25].widthClass, 5);
  EXPECT_EQ(warn().carRings[25].ringIdx, -1);
  EXPECT_EQ(warn().carRings[25].boxIdx, 0xFF);
}

// A box without width still gets a distance entry, so the list stays
// aligned with the cars.
TEST_F(Histories, AZeroWidthBoxKeepsTheDistancesAligned) {
  Cycle({RectC{300, 250, 0, 50}});
  ASSERT_EQ(warn().carDists.size(), 1u);
  EXPECT_EQ(warn().carDists[0], 0.0f);
  warn().carRings[2] = FreshDistHistory(2);
  Cycle({RectC{300, 250, 60, 50}});
  const float raw = warn().carRings[2].rawDists[0];
  warn().carBoxes = {RectC{300, 250, 60, 50}, RectC{0, 0, 0, 0}};
  warn().carIds = {2, 3};
  warn().carTypes = {1, 1};
  UpdataDistTime(warn());
  ASSERT_EQ(warn().carDists.size(), 2u);
  EXPECT_NEAR(warn().carDists[0], raw, 0.5f);
  EXPECT_EQ(warn().carDists[1], 0.0f);
}

}  // namespace
