// Forward-collision decision on hand-made distance histories.
#include <gtest/gtest.h>

#include <cmath>

#include "collision_warning.h"
#include "front_fixture.h"

namespace {

class Collision : public FrontFixture {
 protected:
  void SetUp() override {
    FrontFixture::SetUp();
    Start();
    WARN& w = warn();
    w.firstFrame = 0;
    w.carSens = 1;
    w.speed = 60.0f;
    w.speedValid = 1;
    w.fps = 30;
  }

  // A full ring for track `id`: 30 samples 34 ms apart closing linearly by
  // `closed` metres to `dNew`, newest in slot 29.
  void Ring(int id, float dNew, float closed, uint32_t t0 = 100000, uint32_t stepMs = 34) {
    CARDISTTIMG& r = warn().carRings[id];
    r.seen = 0xFF;
    r.ringFull = 0xFF;
    r.ringIdx = 29;
    for (int i = 0; i < 30; ++i) {
      r.dists[i] = dNew + closed * static_cast<float>(29 - i) / 29.0f;
      r.times[i] = t0 + static_cast<uint32_t>(i) * stepMs;
    }
  }
  // ttc = dNew * span / closed with span 29 * 34 ms.
  static float ClosedFor(float dNew, float ttc) { return dNew * 0.986f / ttc; }
};

// Sensitivity 1, valid 60 km/h, 15 m, two hits: 3.0 + 7/30 + 0.6 = 3.833 s.
TEST_F(Collision, TheThresholdOfTheExampleIsThreePointEightThreeSeconds) {
  for (auto [ttc, warns] : {std::pair{3.80f, true}, std::pair{3.87f, false}}) {
    Ring(2, 15.0f, ClosedFor(15.0f, ttc));
    CarWarning(warn());
    EXPECT_EQ(warn().carRings[2].warnNow, 0) << "one hit of two";
    CarWarning(warn());
    EXPECT_EQ(warn().carRings[2].warnNow != 0, warns) << ttc;
    if (warns) {
      EXPECT_NEAR(warn().carRings[2].ttc, ttc, 0.01f);
    }
    warn().carRings[2] = CARDISTTIMG{};
  }
}

TEST_F(Collision, TheSpeedAndNearTermsOfTheThreshold) {
  struct Case {
    float speed;
    int32_t valid;
    float dNew, ttc;
    bool warns;
  };
  const Case cases[] = {
      // 150 km/h: 3.0 + 7/30 + 1.5 = 4.73 s (headway 15 / 40.5 = 0.37 s).
      {150.0f, 1, 15.0f, 4.70f, true},
      {150.0f, 1, 15.0f, 4.76f, false},
      // No speed at 8 m: ramp 1.05 clamped to 1.0, near term 2.0, one hit:
      // 3.0 + 6/30 + 1.0 + 2.0 = 6.2 s.
      {0.0f, 0, 8.0f, 6.15f, true},
      {0.0f, 0, 8.0f, 6.25f, false},
      // Exactly 12 m: no near term; ramp 0.95: 3.0 + 7/30 + 0.95 = 4.18 s.
      {0.0f, 0, 12.0f, 4.15f, true},
      {0.0f, 0, 12.0f, 4.22f, false},
  };
  for (const Case& c : cases) {
    warn().speed = c.speed;
    warn().speedValid = c.valid;
    warn().carRings[3] = CARDISTTIMG{};
    bool warned = false;
    for (int i = 0; i < 3; ++i) {
      Ring(3, c.dNew, ClosedFor(c.dNew, c.ttc));
      CarWarning(warn());
      warned = warned || warn().carRings[3].warnNow;
    }
    EXPECT_EQ(warned, c.warns) << c.speed << " " << c.dNew << " " << c.ttc;
  }
}

TEST_F(Collision, AWarningIsHeldForFpsCyclesThenReleasedForOne) {
  for (uint8_t fps : {uint8_t{15}, uint8_t{0}}) {
    warn().fps = fps;
    warn().carRings[2] = CARDISTTIMG{};
    Ring(2, 15.0f, ClosedFor(15.0f, 2.0f));
    CarWarning(warn());
    int shown = 0;
    for (int i = 0; i < 16; ++i) {
      CarWarning(warn());
      shown += warn().carRings[2].warnNow != 0;
      // The ring stops closing: no new trigger.
      Ring(2, 15.0f, 0.0f);
    }
    EXPECT_EQ(shown, fps) << int(fps);
  }
}

TEST_F(Collision, OnlyFullClosingHistoriesCanWarn) {
  Ring(2, 15.0f, ClosedFor(15.0f, 2.0f));
  warn().carRings[2].ringFull = 0;
  warn().carRings[2].ttc = 7.5f;
  for (int i = 0; i < 3; ++i) CarWarning(warn());
  EXPECT_EQ(warn().carRings[2].warnNow, 0);
  EXPECT_FLOAT_EQ(warn().carRings[2].ttc, 7.5f);
  Ring(2, 15.0f, -1.0f);  // opening
  for (int i = 0; i < 3; ++i) CarWarning(warn());
  EXPECT_EQ(warn().carRings[2].warnNow, 0);
  EXPECT_FLOAT_EQ(warn().carRings[2].ttc, 60.0f);
  // Unseen: the hold goes at once.
  warn().carRings[2].warnHold = 0xFF;
  warn().carRings[2].seen = 0;
  CarWarning(warn());
  EXPECT_EQ(warn().carRings[2].warnHold, 0);
}

// Stamps are subtracted as 32-bit integers: a clock wrap inside the ring
// still gives the short span; a clock set back gives no warning.
TEST_F(Collision, SpansAreTakenFromTheStampsDifference) {
  const float closed = ClosedFor(15.0f, 2.0f);
  Ring(2, 15.0f, closed, 0xFFFFFF00u);
  CarWarning(warn());
  Ring(2, 15.0f, closed, 0xFFFFFF00u);
  CarWarning(warn());
  EXPECT_EQ(warn().carRings[2].warnNow, 0xFF);
  EXPECT_NEAR(warn().carRings[2].ttc, 2.0f, 0.01f);

  warn().carRings[2] = CARDISTTIMG{};
  warn().speedValid = 0;
  for (int i = 0; i < 3; ++i) {
    Ring(2, 15.0f, closed, 500000);
    warn().carRings[2].times[29] = 400000;  // newest stamp before the oldest
    CarWarning(warn());
  }
  EXPECT_EQ(warn().carRings[2].warnNow, 0);
}

// A record nearer than 5 m needs three hits whatever the record before it.
TEST_F(Collision, RecordsNearerThanFiveMetresNeedThreeHits) {
  Ring(1, 25.0f, ClosedFor(25.0f, 9.0f));  // far, no warning, 2 required
  Ring(2, 4.0f, ClosedFor(4.0f, 1.0f));
  warn().speedValid = 0;
  for (int i = 0; i < 2; ++i) {
    CarWarning(warn());
    EXPECT_EQ(warn().carRings[2].warnNow, 0) << i;
  }
  CarWarning(warn());
  EXPECT_EQ(warn().carRings[2].warnNow, 0xFF);
}

TEST_F(Collision, ClosingFasterThanDrivingNeverWarns) {
  warn().speed = 20.0f;  // headway 15 / 5.4 = 2.78 s
  for (int i = 0; i < 3; ++i) {
    Ring(2, 15.0f, ClosedFor(15.0f, 2.0f));
    CarWarning(warn());
  }
  EXPECT_EQ(warn().carRings[2].warnNow, 0);
}

TEST_F(Collision, EmptyPlateListsOnlyClearThePlateHolds) {
  warn().plateRings[4].warnHold = 0xFF;
  warn().plateRings[4].warnFrames = 7;
  PlateWarnObjects(warn());
  PlateWarning(warn());
  EXPECT_EQ(warn().plateRings[4].warnHold, 0);
  EXPECT_EQ(warn().plateRings[4].warnFrames, 0);
  EXPECT_EQ(warn().plateRings[4].hitIdx, 0);
}

}  // namespace
