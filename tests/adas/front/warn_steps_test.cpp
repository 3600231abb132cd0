// The small steps of the warning stage: nearest vehicle, near-vehicle row,
// display choice and width-table upkeep.
#include <gtest/gtest.h>

#include "front_fixture.h"
#include "warn_pipeline.h"

namespace {

class WarnSteps : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    warn().firstFrame = 0;
  }
  void Car(RectC box, uint16_t id, float dist, bool nearest) {
    WARN& w = warn();
    w.carBoxes.push_back(box);
    w.carIds.push_back(id);
    w.carTypes.push_back(2);
    w.carShow.push_back(1);
    w.carDists.push_back(dist);
    w.carRings[id].nearest = nearest ? 0xFF : 0;
    w.carRings[id].seen = 0xFF;
  }
  LINEPAIR& lane() { return thd.fast.data.lane; }
};

TEST_F(WarnSteps, TheNearestVehicleIsCloseBelowTenMetres) {
  for (auto [dist, close] : {std::pair{9.9f, true}, std::pair{10.0f, false}}) {
    warn().carBoxes.clear();
    warn().carIds.clear();
    warn().carDists.clear();
    Car({300, 200, 40, 30}, 4, 25.0f, false);
    Car({280, 220, 60, 50}, 5, dist, true);
    IsCarNear(warn());
    EXPECT_EQ(warn().nearFound, 0xFF);
    EXPECT_FLOAT_EQ(warn().nearDist, dist);
    EXPECT_EQ(warn().nearBox.x, 280);
    EXPECT_EQ(warn().nearClose != 0, close) << dist;
  }
  // Without plates the plate lock settles.
  EXPECT_EQ(warn().plateCloser, 0);
  EXPECT_EQ(warn().plateActive, 0);
  EXPECT_FLOAT_EQ(warn().plateMinDist, 1e9f);
}

TEST_F(WarnSteps, VeryNearVehiclesPullTheRegionBottomDownFastAndLetItUpSlowly) {
  lane().nearCarRow = 300;
  Car({280, 270, 60, 60}, 5, 3.0f, true);  // bottom 330
  DistUpdateLane(warn(), lane(), thd.fast.data.track);
  EXPECT_EQ(lane().nearCarSeen, 0xFF);
  EXPECT_EQ(lane().nearCarRow, 320);  // two thirds of 30
  warn().carBoxes[0].y = 220;         // bottom 280
  DistUpdateLane(warn(), lane(), thd.fast.data.track);
  EXPECT_EQ(lane().nearCarRow, 320 - 40 / 20);  // 360 * 30 / 540 = 20
  // At 0 m (no distance) nothing moves.
  warn().carDists[0] = 0.0f;
  DistUpdateLane(warn(), lane(), thd.fast.data.track);
  EXPECT_EQ(lane().nearCarRow, 318);
}

TEST_F(WarnSteps, APlateOverItsCarHidesOneOfTheTwoBoxes) {
  struct Case {
    RectC plateCar;
    float plateDist;
    bool plateShown, carShown;
  };
  const Case cases[] = {
      {{300, 200, 60, 50}, 8.0f, false, true},   // same box: plate hidden
      {{320, 215, 20, 10}, 8.0f, false, true},   // small overlap, far: plate hidden
      {{320, 215, 20, 10}, 3.0f, true, false},   // small overlap, near: car hidden
      {{500, 100, 20, 10}, 3.0f, true, true},    // elsewhere
  };
  for (const Case& c : cases) {
    WARN& w = warn();
    w.carBoxes = {{300, 200, 60, 50}};
    w.carShow = {1};
    w.plateCarBoxes = {c.plateCar};
    w.plateShow = {1};
    w.plateDists = {c.plateDist};
    DispWho(w);
    EXPECT_EQ(w.plateShow[0] != 0, c.plateShown) << c.plateCar.x << " " << c.plateDist;
    EXPECT_EQ(w.carShow[0] != 0, c.carShown) << c.plateCar.x << " " << c.plateDist;
  }
}

TEST_F(WarnSteps, ADirtyTableIsSortedOnceTheTickPassesFps) {
  WARN& w = warn();
  w.fps = 3;
  uint16_t* t = w.widthTable;
  // Rows 100.. learnt and ordered; then row 100 out of order, and column 3
  // falling between rows 100 and 101.
  for (int r = 100; r < 360; ++r)
    for (int k = 0; k < 4; ++k) t[r * 4 + k] = static_cast<uint16_t>(r + 100 * k);
  t[100 * 4 + 0] = 150;
  t[100 * 4 + 1] = 140;  // class 1 narrower than class 0
  t[100 * 4 + 3] = 402;  // wider than row 101's 401
  w.tableDirty = 0xFF;
  for (int i = 0; i < 3; ++i) UpdataCarTable(w);
  EXPECT_EQ(t[100 * 4 + 0], 150);
  EXPECT_EQ(w.tableValid, 0);
  UpdataCarTable(w);
  EXPECT_EQ(w.tableValid, 0xFF);
  EXPECT_EQ(w.tableDirty, 0);
  // Row 100 sorted: 140, 150, 300, 402; then the columns rise with the row.
  EXPECT_EQ(t[100 * 4 + 0], 101);
  EXPECT_EQ(t[100 * 4 + 1], 150);
  EXPECT_EQ(t[100 * 4 + 3], 401);
  EXPECT_EQ(t[101 * 4 + 3], 402);
  for (int k = 0; k < 4; ++k)
    for (int r = 101; r < 360; ++r) EXPECT_LE(t[(r - 1) * 4 + k], t[r * 4 + k]) << r << "," << k;
}

}  // namespace
