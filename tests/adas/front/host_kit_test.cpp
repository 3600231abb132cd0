#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host_kit.h"

namespace {

std::string TempPath(const char* name) {
  return testing::TempDir() + "/" + name + std::to_string(getpid());
}

TEST(HostKit, CalibrationRoundTrip) {
  Calibration c;
  c.vanishRow = 171;
  c.vanishValid = 0xFF;
  c.rows = 3;
  c.cols = 4;
  c.table = {1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 65535};
  const std::string path = TempPath("calib");
  ASSERT_TRUE(SaveCalibration(path, c));
  Calibration back;
  ASSERT_TRUE(LoadCalibration(path, back));
  EXPECT_EQ(back.vanishRow, 171);
  EXPECT_EQ(back.vanishValid, 0xFF);
  EXPECT_EQ(back.rows, 3);
  EXPECT_EQ(back.table, c.table);
  remove(path.c_str());
}

TEST(HostKit, DamagedCalibrationFilesAreRejected) {
  const char* files[] = {
      "",
      "something else 1\nvanish 1 1\ntable 1 4\n1 2 3 4\n",
      "adas-calibration 2\nvanish 1 1\ntable 1 4\n1 2 3 4\n",
      "adas-calibration 1\nvanish 1 1\ntable 2 4\n1 2 3 4\n",     // short table
      "adas-calibration 1\nvanish 1 1\ntable 1 5\n1 2 3 4 5\n",   // not four classes
      "adas-calibration 1\nvanish 1 1\ntable 99999 4\n",
  };
  const std::string path = TempPath("bad");
  for (const char* text : files) {
    std::ofstream(path, std::ios::trunc) << text;
    Calibration c;
    EXPECT_FALSE(LoadCalibration(path, c)) << text;
  }
  remove(path.c_str());
  Calibration c;
  EXPECT_FALSE(LoadCalibration(path, c));
}

TEST(HostKit, ResultIsOneJsonLine) {
  HostResult r{};
  r.frame = 7;
  r.ms = 240;
  r.laneValid = 0xFF;
  r.leftWarn = 0x80;
  r.leftLine[0] = 320;
  r.laneRows = {200, 250};
  r.laneLeftX = {300, 250};
  r.laneMidX = {320, 320};
  r.laneRightX = {340, 390};
  r.cars.push_back({0xFF, 2, {10, 20, 30, 40}, 12.5f, 3.0f});
  r.score = 98;
  const std::string line = ResultJson(r);
  EXPECT_EQ(line,
            "{\"frame\":7,\"ms\":240,\"laneValid\":255,\"leftWarn\":128,\"rightWarn\":0,"
            "\"leftLine\":[320,0,0,0],\"rightLine\":[0,0,0,0],\"stripeAtLane\":0,"
            "\"laneRows\":[200,250],\"laneLeftX\":[300,250],\"laneMidX\":[320,320],"
            "\"laneRightX\":[340,390],\"cars\":[{\"warn\":255,\"state\":2,\"box\":[10,20,30,40],"
            "\"dist\":12.5,\"ttc\":3}],\"score\":98,\"saveRequest\":0}");
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

}  // namespace
