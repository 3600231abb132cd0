// A few road scenarios stepped in-process, every result written as one line:
// all that the host sees of it (lane flags, lines, overlay arrays, cars,
// score, calibration offer) and the tracked cars' ids, classes and
// distances. scripts/adas_target32.sh builds this program for x86-64, armhf
// and i386 and compares the three outputs line by line.
//
// usage: target_replay OUTPUT [gtest options]
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "scenario_stepper.h"

namespace {

FILE* out = nullptr;

void Add(std::string& s, const char* fmt, auto... v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, v...);
  s += buf;
}

void AddList(std::string& s, const char* name, const std::vector<uint16_t>& v) {
  s += name;
  for (size_t i = 0; i < v.size(); ++i) Add(s, i ? ",%u" : "%u", unsigned{v[i]});
}

class TargetReplay : public ScenarioStepper {
 protected:
  // Steps `frames` frames, writing one line per result.
  void Replay(const char* name, int frames) {
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < frames; ++i) {
      const uint32_t slowBefore = slowCycles;
      const size_t before = records.size();
      Step();
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(records.size(), before + 1) << "a result every cycle";
      const StepRecord& r = last();
      ExpectResultInvariants(r, scene.width, scene.height);
      std::string s;
      Add(s, "%s %u t=%u lane=%02x/%02x/%02x", name, r.frame, r.stampMs, unsigned{r.laneValid},
          unsigned{r.left}, unsigned{r.right});
      Add(s, " L=%d,%d,%d,%d", r.leftLine[0], r.leftLine[1], r.leftLine[2], r.leftLine[3]);
      Add(s, " R=%d,%d,%d,%d", r.rightLine[0], r.rightLine[1], r.rightLine[2], r.rightLine[3]);
      Add(s, " stripe=%u", unsigned{r.stripeAtLane});
      AddList(s, " rows=", r.laneRows);
      AddList(s, " lx=", r.laneLeftX);
      AddList(s, " mx=", r.laneMidX);
      AddList(s, " rx=", r.laneRightX);
      Add(s, " score=%d det=%u", r.score, r.detections);
      Add(s, " save=%02x/%u/%02x", unsigned{r.saveRequest}, unsigned{r.saveVanishRow},
          unsigned{r.saveVanishValid});
      AddList(s, "/", r.saveTable);
      s += " cars=";
      for (const CARRESULT& c : r.cars)
        Add(s, "[%02x/%u %d,%d,%d,%d %.9g %.9g]", unsigned{c.warn}, unsigned{c.state}, c.box.x, c.box.y,
            c.box.width, c.box.height, double{c.dist}, double{c.ttc});
      // The tracked cars behind the list: id, class and distance.
      const WARN& w = warn();
      s += " trk=";
      for (size_t k = 0; k < w.carIds.size(); ++k)
        Add(s, "[%u/%u %.9g]", unsigned{w.carIds[k]}, k < w.carTypes.size() ? unsigned{w.carTypes[k]} : 999u,
            k < w.carDists.size() ? double{w.carDists[k]} : -1.0);
      // A detection cycle ran after this result: what it found, by label.
      if (slowCycles != slowBefore) {
        const CARDETECTOR& d = thd.slow.data.detect;
        s += " found=";
        for (size_t k = 0; k < d.detBoxes.size(); ++k)
          Add(s, "[%d,%d,%d,%d/%u]", d.detBoxes[k].x, d.detBoxes[k].y, d.detBoxes[k].width,
              d.detBoxes[k].height, k < d.detClasses.size() ? unsigned{d.detClasses[k]} : 999u);
      }
      s += '\n';
      std::fputs(s.c_str(), out);
    }
  }
};

TEST_F(TargetReplay, StraightRoad) {
  StartRoad(640, 360);
  Replay("straight", 300);
}

TEST_F(TargetReplay, LeftDrift) {
  StartRoad(640, 360);
  Replay("drift", 200);
  schedule = DriftTo(kLeftDepartureDriftMm, 60);
  Replay("drift", 160);
}

TEST_F(TargetReplay, ApproachingDayCar) {
  StartRoad(640, 360);
  schedule = Approach(kApproachClass, 40.0f, 8.33f, 8.0f);
  Replay("daycar", 300);
}

TEST_F(TargetReplay, NightCar) {
  StartRoad(640, 360);
  scene.night = true;
  scene.cars = {RoadCar{12000.0f, 0.0f, 1800}};
  inputs.lightLevel = 100;
  Replay("nightcar", 300);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT [gtest options]\n", argv[0]);
    return 2;
  }
  out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const int rc = RUN_ALL_TESTS();
  return std::fclose(out) == 0 ? rc : 1;
}
