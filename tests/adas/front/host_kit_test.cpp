/*
 * Tests the host kit's helpers that work without running the detection stages. Calibration files
 * are saved, reloaded and refused when damaged, results become single JSON lines, and raw and PGM
 * frame sources are read and scaled to the processed size. Input schedules are parsed, and a bare
 * load of the library is checked to start no thread. Each test writes its inputs under a
 * per-process temporary path and removes them afterwards, and the frame tests use an AdasLibrary
 * that is never loaded.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adas_records.h"
#include "host_kit.h"

namespace {

// The process id keeps parallel runs of the suite that share one temporary directory from writing
// to the same file.
std::string TempPath(const char* name) {
  return testing::TempDir() + "/" + name + std::to_string(getpid());
}

// Three rows of four entries, the last being 65535, the largest uint16_t, so a round trip shows
// that the full range survives.
Calibration SampleCalibration() {
  Calibration c;
  c.vanishRow = 171;
  c.vanishValid = 0xFF;
  c.rows = 3;
  c.cols = 4;
  c.table = {1, 2, 3, 4, 10, 20, 30, 40, 100, 200, 300, 65535};
  return c;
}

TEST(HostKit, CalibrationRoundTrip) {
  const Calibration c = SampleCalibration();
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

// A save that cannot be written whole (the file may not grow past a few
// bytes, as when the card fills or power goes mid-write) fails and leaves
// the last calibration to read at the next start.
TEST(HostKit, ASaveCutShortKeepsTheLastCalibration) {
  const Calibration last = SampleCalibration();
  const std::string path = TempPath("cut");
  ASSERT_TRUE(SaveCalibration(path, last));
  Calibration next = last;
  next.rows = 200;
  next.table.assign(800, 1234);
  // With SIGXFSZ ignored, writing past the size limit fails with an error instead of ending the
  // test process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{}, small{};
  getrlimit(RLIMIT_FSIZE, &saved);
  small = saved;
  // Only the soft limit drops, to 64 bytes, far below an 800-entry table, so the saved limits can
  // be restored at once afterwards.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool written = SaveCalibration(path, next);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_FALSE(written);
  Calibration back;
  ASSERT_TRUE(LoadCalibration(path, back));
  EXPECT_EQ(back.rows, 3);
  EXPECT_EQ(back.table, last.table);
  // No leftover file named as the path plus ".new" may remain after the failed save.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  remove(path.c_str());
}

TEST(HostKit, DamagedCalibrationFilesAreRejected) {
  // Each text breaks one thing: an empty file, a wrong header word, version 2, fewer values than
  // rows times columns, five columns instead of four, or a large row count with no values at all.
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
  // Once the file is removed, a path that does not exist must also fail to load.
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

  // NaN and infinity have no JSON form, so both are expected to come out as null.
  r.cars[0].dist = std::nanf("");
  r.cars[0].ttc = INFINITY;
  EXPECT_NE(ResultJson(r).find("\"dist\":null,\"ttc\":null"), std::string::npos);
}

}  // namespace

namespace {

TEST(HostKit, RawFramesGiveTheirLumaInTurn) {
  struct Case {
    AdasHost::RawFormat format;
    size_t chroma;  // bytes after each luma plane
  };
  // NV12 and NV21 store interleaved chroma of half the luma size after each luma plane, so frame i
  // starts at byte i*fw*fh*3/2; Y8 has no chroma.
  const int fw = 64, fh = 80;
  const Case cases[] = {{AdasHost::RawFormat::Y8, 0},
                        {AdasHost::RawFormat::NV12, fw * fh / 2},
                        {AdasHost::RawFormat::NV21, fw * fh / 2}};
  AdasLibrary none;  // the library is not needed to draw frames
  for (const Case& c : cases) {
    const std::string path = TempPath("frames");
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      for (int i = 0; i < 3; ++i) {
        std::string luma(fw * fh, static_cast<char>(10 * (i + 1)));
        // Byte fw*(fh-2) is column 0 of full row 78; halving 80 rows to 40 by nearest pixel maps
        // processed row 39 to full row 78, so plane[32*39] reads 200 while column 1 samples full
        // column 2 and stays grey.
        luma[fw * (fh - 2)] = static_cast<char>(200);  // what the last processed row samples
        f << luma << std::string(c.chroma, static_cast<char>(128));
      }
    }
    AdasHost host(none);
    host.setup().width = 32;
    host.setup().height = 40;
    host.setup().fullWidth = fw;
    host.setup().fullHeight = fh;
    ASSERT_TRUE(host.UseRawFrames(path, c.format));
    std::vector<uint8_t> plane, full;
    // Index 4 with three frames in the file yields frame 1's grey of 20, so indices wrap: 4 mod 3
    // = 1.
    const std::pair<uint32_t, uint8_t> frames[] = {{0, 10}, {1, 20}, {2, 30}, {4, 20}};
    for (const auto& [index, grey] : frames) {
      host.DrawFrame(index, plane, full, 32, 40);
      ASSERT_EQ(full.size(), static_cast<size_t>(fw * fh));
      ASSERT_EQ(plane.size(), 32u * 40u);
      EXPECT_EQ(full[0], grey) << index;
      EXPECT_EQ(plane[100], grey) << index;
      EXPECT_EQ(plane[32 * 39], 200) << "nearest-pixel downscale";
      EXPECT_EQ(plane[32 * 39 + 1], grey);
    }
    remove(path.c_str());
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Builds a binary 8-bit PGM with maxval 255 whose first pixel is 200 and all others grey; the
// optional comment line goes right after the magic line.
std::string Pgm8(int w, int h, uint8_t grey, const char* comment = "") {
  std::string data(static_cast<size_t>(w) * h, static_cast<char>(grey));
  data[0] = static_cast<char>(200);
  return "P5\n" + std::string(comment) + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + data;
}

TEST(HostKit, PgmSequencePlaysInNameOrderScaledToTheFullSize) {
  const std::string dir = TempPath("pgm");
  std::filesystem::create_directories(dir);
  // 16 bits, maxval 1000: 500 is mid grey.
  std::string wide = "P5 64 80 1000\n";
  for (int i = 0; i < 64 * 80; ++i) wide += std::string("\x01\xF4", 2);
  WriteFile(dir + "/a.pgm", wide);
  WriteFile(dir + "/b.pgm", Pgm8(64, 80, 20, "# a comment line\n"));
  WriteFile(dir + "/c.pgm", Pgm8(32, 40, 30));  // half the full size
  WriteFile(dir + "/notes.txt", "not a picture");

  AdasLibrary none;
  AdasHost host(none);
  host.setup().width = 32;
  host.setup().height = 40;
  host.setup().fullWidth = 64;
  host.setup().fullHeight = 80;
  std::string error;
  ASSERT_TRUE(host.UsePgmFrames(dir, error)) << error;
  std::vector<uint8_t> plane, full;
  // Only .pgm files count, so notes.txt is skipped and index 3 wraps back to a.pgm's 128.
  const std::pair<uint32_t, uint8_t> frames[] = {{0, 128}, {1, 20}, {2, 30}, {3, 128}};
  for (const auto& [index, grey] : frames) {
    host.DrawFrame(index, plane, full, 32, 40);
    ASSERT_EQ(full.size(), 64u * 80u);
    EXPECT_EQ(full[64 * 80 - 1], grey) << index;
    EXPECT_EQ(plane[32 * 40 - 1], grey) << index;
  }
  // The small picture's corner pixel covers 2 x 2 full pixels.
  host.DrawFrame(2, plane, full, 32, 40);
  // c.pgm is 32 by 40, half of 64 by 80, so its first pixel (200) fills full indices 0, 1, 64 and
  // 65, while index 2 comes from its second pixel, 30.
  EXPECT_EQ(full[0], 200);
  EXPECT_EQ(full[65], 200);
  EXPECT_EQ(full[2], 30);
  EXPECT_EQ(plane[0], 200);
  std::filesystem::remove_all(dir);
}

TEST(HostKit, UnusablePgmPicturesAreRefusedByName) {
  const std::string four(16, '\x40');
  // Each broken picture is placed as b.pgm next to a good a.pgm, so the refusal must come from the
  // bad file and the error must name it.
  const std::string files[] = {
      "P2 4 4 255\n" + four,          // text samples
      "P5 0 4 255\n",                 // no width
      "P5 4 4 0\n" + four,            // no maxval
      "P5 4 4 70000\n" + four + four,
      "P5 4 4 255\n" + four.substr(1),  // cut short
      "P5 4 4 1000\n" + four,          // 16-bit samples cut short
      "P5 4",
      "",
  };
  for (const std::string& bytes : files) {
    const std::string dir = TempPath("badpgm");
    std::filesystem::create_directories(dir);
    WriteFile(dir + "/a.pgm", Pgm8(4, 4, 10));
    WriteFile(dir + "/b.pgm", bytes);
    AdasLibrary none;
    AdasHost host(none);
    std::string error;
    EXPECT_FALSE(host.UsePgmFrames(dir, error)) << bytes;
    EXPECT_NE(error.find("b.pgm"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
  }
  const std::string empty = TempPath("nopgm");
  std::filesystem::create_directories(empty);
  AdasLibrary none;
  AdasHost host(none);
  std::string error;
  // A directory holding no pictures and a directory that does not exist are both refused.
  EXPECT_FALSE(host.UsePgmFrames(empty, error));
  EXPECT_FALSE(host.UsePgmFrames(empty + "/missing", error));
  std::filesystem::remove_all(empty);
}

}  // namespace

namespace {

TEST(LibraryLoad, LoadingAndUnloadingWithoutStartRunsNoThread) {
  // The library is opened directly with dlopen rather than through AdasLibrary, so loading and
  // unloading alone are tested: run must stay 0 and each thread handle must equal a
  // zero-initialized pthread_t.
  void* handle = dlopen(ADAS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto* state = static_cast<THREADHEADER*>(dlsym(handle, "thd"));
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->run.load(), 0);
  EXPECT_TRUE(pthread_equal(state->timeThread, pthread_t{}));
  EXPECT_TRUE(pthread_equal(state->fast.thread, pthread_t{}));
  EXPECT_TRUE(pthread_equal(state->slow.thread, pthread_t{}));
  EXPECT_EQ(dlclose(handle), 0);
}

}  // namespace

namespace {

TEST(HostKit, InputScheduleParses) {
  // Blank lines and text after # are skipped, a frame number may repeat, and values come as
  // key=value, so the three non-empty lines give three steps.
  std::istringstream text(
      "# frame inputs\n"
      "0 speed=12.5 speedValid=1 light=80\n"
      "\n"
      "30 hold=1 image=0   # no plane from here\n"
      "30 block=150 size=800x450\n");
  std::vector<InputStep> steps;
  std::string error;
  ASSERT_TRUE(ParseInputSchedule(text, steps, error)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].frame, 0u);
  EXPECT_FLOAT_EQ(*steps[0].speed, 12.5f);
  EXPECT_EQ(*steps[0].lightLevel, 80);
  // A key that a line does not mention leaves that step's optional field empty.
  EXPECT_FALSE(steps[0].detectHold);
  EXPECT_EQ(*steps[1].detectHold, 1);
  EXPECT_EQ(*steps[1].image, 0);
  EXPECT_EQ(*steps[2].blockMs, 150);
  EXPECT_EQ(*steps[2].width, 800);
  EXPECT_EQ(*steps[2].height, 450);
}

TEST(HostKit, BadInputScheduleLinesAreNamed) {
  // Each bad input is paired with the prefix its error must start with; line numbers count blank
  // lines too, as the hold=yes case shows.
  const std::pair<const char*, const char*> cases[] = {
      {"x speed=1\n", "line 1: frame number expected"},
      {"5 speed=1\n2 speed=3\n", "line 2: frames must not decrease"},
      {"1 speed\n", "line 1: key=value expected"},
      {"1 fog=3\n", "line 1: unknown key"},
      {"\n1 hold=yes\n", "line 2: bad number for hold"},
      {"1 size=800\n", "line 1: size WxH expected"},
      {"-1 hold=1\n", "line 1: frame number expected"},
  };
  for (const auto& [input, message] : cases) {
    std::istringstream text(input);
    std::vector<InputStep> steps;
    std::string error;
    EXPECT_FALSE(ParseInputSchedule(text, steps, error)) << input;
    // rfind from position 0 matches only at the start, so this checks that the message is a prefix
    // of the error.
    EXPECT_EQ(error.rfind(message, 0), 0u) << error;
  }
}

}  // namespace
