/*
 * Tests the recording watchdog and two device probes. Each check is fed the current recorded size.
 * Growth of at most 2 counts as a stalled call, and a long run of stalls sets RecErr_Flag to 11
 * (front), 12 (rear) or 13 (file size) and writes one error file. Once set, the flag keeps its
 * first value until Init_a2_var_Common runs. The rear-camera probe reads a status node and
 * switches GPIO 132 power in timed windows, driven here by a sleep hook. The card speed probe
 * parses the dd summary.
 */
#include "record_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock.h"
#include "cmd_num.h"
#include "order_cells.h"
#include "runner.h"
#include "shm_fixture.h"

namespace {

class RecordChecks : public testsupport::DeviceTreeTest {
 protected:
  // Init_a2_var_Common zeroes the counters, the old sizes and RecErr_Flag, so each test starts
  // with no stall counted.
  void SetUp() override {
    DeviceTreeTest::SetUp();
    Init_a2_var_Common();
  }
  // Error files are counted by the shell lines that name record_error=.
  static int error_files() {
    int n = 0;
    for (const std::string& c : runner::journal())
      if (c.find("record_error=") != std::string::npos) ++n;
    return n;
  }
};

// A gap above 2 resets the count, while a gap of 1 or 2 adds one. A smaller size resets the count.
// The old size is always updated, so after 0, 0 a size of 3 has a gap of 3 and resets. Tracing the
// steps: 106 after 103 is a gap of 3, which gives 0.
TEST_F(RecordChecks, GrowthOfMoreThanTwoKeepsTheRecordingAlive) {
  struct Step {
    int size;
    int long_count;  // stalled calls counted after the call
  };
  const std::vector<Step> steps = {
      {100, 0}, {101, 1}, {103, 2}, {106, 0},  // gaps 100, 1, 2, 3
      {106, 1}, {50, 0},                       // a shrinking size is no stall
      {0, 1},   {0, 2},  {3, 0},               // after zeros the gap counts from 0
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Check_Record_Error__Start_F(steps[i].size);
    EXPECT_EQ(RsErr_F_Count, steps[i].long_count) << "step " << i;
    EXPECT_EQ(RsSize_F_Old, steps[i].size) << "step " << i;
  }
  EXPECT_EQ(RecErr_Flag, 0);
}

// The 15th stall sets flag 11 and writes the error file. A line is logged at every third stall (3,
// 6, 9, 12, 15), which is 5 lines. The next stall starts the count at 1, and while the flag stays
// 11 no second file is written.
TEST_F(RecordChecks, FifteenStallsDeclareErrorElevenOnce) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 14; ++i) Check_Record_Error__Start_F(0);
  EXPECT_EQ(RecErr_Flag, 0);
  Check_Record_Error__Start_F(0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(RecErr_Flag, 11);
  EXPECT_EQ(tree()->read("/data/runs/rec_err_11.txt"), "2024.03.07_08:05:09.042517 record_error=11 v3start_app\r\n");
  EXPECT_NE(out.find("[v3start] Record_Err_11 state count=3 size=0 s_gap=0 \r\n"), std::string::npos);
  EXPECT_NE(out.find("[v3start] Record_Err_11 state count=15 size=0 s_gap=0 \r\n"), std::string::npos);
  EXPECT_NE(out.find("[v3start] RecErr_Flag=11 Fail from rec_app. need reboot. \r\n"), std::string::npos);
  size_t states = 0;
  for (size_t p = out.find("state count="); p != std::string::npos; p = out.find("state count=", p + 1)) ++states;
  EXPECT_EQ(states, 5u) << "a line every third stalled call";

  Check_Record_Error__Start_F(0);
  EXPECT_EQ(RsErr_F_Count, 1) << "counting starts again";
  for (int i = 0; i < 14; ++i) Check_Record_Error__Start_F(0);
  EXPECT_EQ(error_files(), 1) << "no second file while the error is set";
  EXPECT_EQ(RecErr_Flag, 11);
}

// Sizes 500, 0, 0, 501. The file-size check keeps 500 across the zeros, so 501 is a gap of 1 and a
// third stall. The front check compares with the last 0, so 501 is a gap of 501 and resets.
TEST_F(RecordChecks, FileSizeComparesWithItsLastSizeAboveZero) {
  struct Case {
    void (*check)(int);
    int* long_count;
  } cases[] = {{Check_Rec_FileSize_Error__Start, &Rs_FileSize_Count}, {Check_Record_Error__Start_F, &RsErr_F_Count}};
  const int sizes[] = {500, 0, 0, 501};
  const int want[2][4] = {{0, 1, 2, 3}, {0, 1, 2, 0}};  // the front check resets on 501 after zeros
  for (int k = 0; k < 2; ++k) {
    Init_a2_var_Common();
    for (int i = 0; i < 4; ++i) {
      cases[k].check(sizes[i]);
      EXPECT_EQ(*cases[k].long_count, want[k][i]) << k << " step " << i;
    }
    if (k == 0) {
      EXPECT_EQ(Rs_FileSize_Old, 501);
    }
  }
}

// The first 2000 after init is growth. The next 11 repeats are 11 stalls, and 2001 is a gap of 1
// and the 12th stall, which sets flag 13.
TEST_F(RecordChecks, TwelveStalledFileSizesDeclareErrorThirteen) {
  testing::internal::CaptureStdout();
  Check_Rec_FileSize_Error__Start(2000);
  for (int i = 0; i < 11; ++i) Check_Rec_FileSize_Error__Start(2000);
  EXPECT_EQ(RecErr_Flag, 0);
  Check_Rec_FileSize_Error__Start(2001);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(RecErr_Flag, 13);
  EXPECT_NE(out.find("[v3start] Record_Err_13 state count=12 size=2001 s_gap=1 \r\n"), std::string::npos) << out;
  EXPECT_EQ(tree()->read("/data/runs/rec_err_13.txt"), "2024.03.07_08:05:09.042517 record_error=13 v3start_app\r\n");
}

// The rear check reaches 12 first. The later file-size stalls neither change the flag nor write
// rec_err_13.
TEST_F(RecordChecks, TheFirstDeclaredErrorStays) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 15; ++i) Check_Record_Error__Start_R(0);
  for (int i = 0; i < 12; ++i) Check_Rec_FileSize_Error__Start(0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(RecErr_Flag, 12);
  EXPECT_TRUE(tree()->exists("/data/runs/rec_err_12.txt"));
  EXPECT_FALSE(tree()->exists("/data/runs/rec_err_13.txt"));
  Init_a2_var_Common();
  EXPECT_EQ(RecErr_Flag, 0);
  EXPECT_EQ(RsSize_R_Old, 0);
}

class RearCamera : public ShmTest {
 protected:
  // GPIO 132 starts at "1", so the first change recorded in power_ is a switch off.
  void SetUp() override {
    ShmTest::SetUp();
    rearConnectCheck = 0;
    tree()->write("/sys/class/gpio/gpio132/value", "1");
  }
  void TearDown() override {
    // The sleep hook captures this fixture, so it is removed before the fixture is destroyed.
    clk::on_sleep(nullptr);
    ShmTest::TearDown();
  }
  // Feeds the status node from a script of (sleeps done, text) and records
  // the GPIO writes.
  void feed(std::vector<std::pair<int, std::string>> script) {
    // The script entries for step 0 are applied at once, and later entries are applied after the
    // sleep whose count they name.
    script_ = std::move(script);
    sleeps_ = 0;
    power_.clear();
    apply();
    clk::on_sleep([this](uint64_t) {
      ++sleeps_;
      std::string gpio = tree()->read("/sys/class/gpio/gpio132/value");
      // Only changes of the GPIO value are recorded, so "10101" means on, off, on, off, on across
      // the sleeps.
      if (power_.empty() || power_.back() != gpio[0]) power_ += gpio[0];
      apply();
    });
  }
  void apply() {
    for (const auto& [at, text] : script_)
      if (at == sleeps_) {
        // Empty text removes the node, which stands for an absent camera.
        if (text.empty()) unlink(tree()->path("/sys/devices/tp2825/cvstd").c_str());
        else tree()->write("/sys/devices/tp2825/cvstd", text);
      }
  }
  std::vector<std::pair<int, std::string>> script_;
  int sleeps_ = 0;
  std::string power_;
};

// 720p and 1080p names give 720 and 1080 and are logged with one cat command. "invalid" gives 9999
// without a log line. Other text, empty text or a missing node gives 0.
TEST_F(RearCamera, StatusNodeNamesTheStandard) {
  struct Case {
    const char* text;  // nullptr: no node
    int want;
    bool logged;
  } cases[] = {
      {"720p30\n", 720, true}, {"720p25", 720, true},   {"1080p30\n", 1080, true}, {"1080p25", 1080, true},
      {"invalid\n", 9999, false}, {"480i60", 0, false}, {"NTSC", 0, false},      {"", 0, false},
      {nullptr, 0, false},
  };
  for (const Case& c : cases) {
    if (c.text != nullptr) tree()->write("/sys/devices/tp2825/cvstd", c.text);
    else unlink(tree()->path("/sys/devices/tp2825/cvstd").c_str());
    runner::clear_journal();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Check_Rear_Camera_Type_from_cvstd_files(), c.want) << (c.text ? c.text : "(none)");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("tp2825_cvstd file exist. rear_type=") != std::string::npos, c.logged) << out;
    EXPECT_EQ(runner::journal().size(), c.logged ? 1u : 0u);
  }
  tree()->write("/sys/devices/tp2825/cvstd", "1080p25\n");
  testing::internal::CaptureStdout();
  Check_Rear_Camera_Type_from_cvstd_files();
  // The logged str holds 6 characters, so "1080p25" appears as "1080p2".
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "[v3_util] /sys/devices/ tp2825_cvstd file exist. rear_type=1080 str=1080p2 \r\n"),
            std::string::npos);
  EXPECT_EQ(runner::journal().back(), "cat /sys/devices/tp2825/cvstd");
}

// Each sleep is one 100 ms step. A result writes 'r' into r_to_s and returns it. "invalid" is
// passed over through two rounds of 31 steps powered plus 4 steps off. With no answer after 8
// rounds, the loop returns -1 and orders a record restart.
TEST_F(RearCamera, DetectionLoopByScript) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> script;
    int want;
    unsigned char r_to_s;
    int sleeps;         // 100 ms steps taken
    const char* power;  // GPIO 132 states seen after each step
  } cases[] = {
      {"answers on the third read", {{0, "none00"}, {4, "720p30"}}, 720, 'r', 4, "1"},
      {"1080 at once", {{0, "1080p30"}}, 1080, 'r', 0, ""},
      {"invalid ignored for two windows", {{0, "invalid"}}, 9999, 'r', 31 + 4 + 31 + 4, "10101"},
      {"camera plugged in the second window", {{0, ""}, {40, "720p25"}}, 720, 'r', 41, "101"},
      {"never answers", {{0, ""}}, -1, CMD_NUM_REC_RESTART, 8 * 31 + 30 + 8 * 4, "10101010101010101"},
  };
  for (const Case& c : cases) {
    // r_to_s is cleared so the order checked afterwards comes from this case.
    Wchar_shm_r_to_s(0);
    tree()->write("/sys/class/gpio/gpio132/value", "1");
    feed(c.script);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Check_Rear_Camera_Detect__before_record__While_Recorder(), c.want) << c.what;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Rchar_shm_r_to_s(), c.r_to_s) << c.what;
    EXPECT_EQ(sleeps_, c.sleeps) << c.what;
    EXPECT_EQ(power_, c.power) << c.what;
    EXPECT_NE(out.find("[v3_util] Rear camera Detect Check Start. \r"), std::string::npos);
    if (c.want == -1) {
      EXPECT_NE(out.find("[v3_util] Set_Rec_Start=9. for Rear_Camera Init \r\n"), std::string::npos);
      EXPECT_NE(out.find("[v3_util] Set_Rear_Camera__Power_Off. RearCam_OnOff_Repeat=8 \r\n"), std::string::npos);
    }
    clk::on_sleep(nullptr);
  }
}

TEST_F(RearCamera, DetectionReportsStepAndCycle) {
  feed({{0, "invalid"}});
  testing::internal::CaptureStdout();
  Check_Rear_Camera_Detect__before_record__While_Recorder();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[v3_util] cvstd_check[9999]\r\n"), std::string::npos);
  EXPECT_NE(out.find("[v3_util] Set_Rear_Camera__Power_Onn. RearCam_OnOff_Repeat=2 \r\n"), std::string::npos);
  EXPECT_NE(out.find("[v3_util] Rear_Camera_Detect_OK=9999 cnt=1 repeat=2 \r\n"), std::string::npos) << out;
  EXPECT_EQ(rearConnectCheck, 60) << "two windows of 30 steps without a result";
  // The record-app check returns 0 for 5, and Save_Info__zv_log returns its argument.
  EXPECT_EQ(Check_Rear_Camera_Detect__from_record_App(5), 0);
  EXPECT_EQ(Save_Info__zv_log(42), 42);
}

class CardSpeed : public testsupport::DeviceTreeTest {};

// The speed is the tenth space-separated field of the summary line: 8.5 in the first case. The
// second line has only nine fields, so the tenth is empty and reads as 0. /tmp/sd_data.dat is
// created in every case and holds the field text, as "3.25\n".
TEST_F(CardSpeed, TenthFieldOfTheBytesLine) {
  struct Case {
    const char* result;  // nullptr: no result file
    float want;
  } cases[] = {
      {"2560+0 records in\n2560+0 records out\n10485760 bytes (10 MB, 10 MiB) copied, 1.23 s, 8.5 MB/s\n", 8.5f},
      {"10485760 bytes (10 MB) copied, 0.9 s, 11.6 MB/s\n", 0.0f},  // nine fields: empty tenth
      {"no summary\n", 0.0f},
      {nullptr, 0.0f},
  };
  for (const Case& c : cases) {
    if (c.result != nullptr) tree()->write("/mnt/extsd/sd_test.dat", c.result);
    else unlink(tree()->path("/mnt/extsd/sd_test.dat").c_str());
    EXPECT_FLOAT_EQ(Check__SD_card__Wite_Speed(), c.want) << (c.result ? c.result : "(none)");
    EXPECT_TRUE(tree()->exists("/tmp/sd_data.dat"));
  }
  tree()->write("/mnt/extsd/sd_test.dat", "5120 bytes (5 kB, 5 KiB) copied, 1 s, 3.25 MB/s\n");
  Check__SD_card__Wite_Speed();
  EXPECT_EQ(tree()->read("/tmp/sd_data.dat"), "3.25\n");
}

}  // namespace
