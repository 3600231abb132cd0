// Parking event log: the 752-byte file, the ring of 90 events, the start
// delay, and what leaving parking leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "clock.h"
#include "controller_fixture.h"
#include "event_log.h"
#include "recorder_control.h"

namespace {

// Reads a native-order 32-bit word at offset. A file too short fails the check and yields 0
// instead of reading past its end.
int32_t word_at(const std::string& file, size_t offset) {
  int32_t v = 0;
  EXPECT_LE(offset + 4, file.size());
  if (offset + 4 <= file.size()) memcpy(&v, file.data() + offset, 4);
  return v;
}

class EventLogTest : public ControllerTest {
 protected:
  // Each test starts in parking with recorder type 2 and both queues initialised.
  void SetUp() override {
    ControllerTest::SetUp();
    RecType_for_EvtLog = 2;
    Init_Event_Log_at_Partking_Mode();
    Init_Event_LogSave_at_Partking_Mode();
  }
  // Moves the fake clock forward by whole seconds, converted to microseconds.
  static void later(int seconds) { clk::fake_advance_us(static_cast<uint64_t>(seconds) * 1000000); }
  // Runs the save with stdout captured, so its messages stay out of the test output, and returns
  // them.
  static std::string quiet_save() {
    testing::internal::CaptureStdout();
    Check_Motion_EventLog_Save_for_Voice();
    return testing::internal::GetCapturedStdout();
  }
};

// Words 4, 8 and 12 count kinds '7', ':' and '8', and '2' is not counted; words 24 and 28 both
// read the three logged events. Words 16 and 20 hold the first event time and the save time (start
// + 5 + 3). Times run from offset 32 and kinds from 392: 392 - 32 = 360 bytes is 90 words, and 392
// + 360 = 752, the file size.
TEST_F(EventLogTest, FileHoldsTheCountsTimesAndKindsAtTheirOffsets) {
  const int32_t start = static_cast<int32_t>(clk::now());
  Add_Qbuffer_Last_Event_LoqSave_Time('7');
  later(5);
  Add_Qbuffer_Last_Event_LoqSave_Time(':');
  Add_Qbuffer_Last_Event_LoqSave_Time('8');
  Add_Qbuffer_Last_Event_LoqSave_Time('2');  // not an event of the log
  later(3);
  quiet_save();
  const std::string f = tree().read("/data/runs/event_log.bin");
  ASSERT_EQ(f.size(), 752u);
  EXPECT_EQ(word_at(f, 0), 2);
  EXPECT_EQ(word_at(f, 4), 1);   // shocks
  EXPECT_EQ(word_at(f, 8), 1);   // motion
  EXPECT_EQ(word_at(f, 12), 1);  // event key
  EXPECT_EQ(word_at(f, 16), start);
  EXPECT_EQ(word_at(f, 20), start + 8);
  EXPECT_EQ(word_at(f, 24), 3);
  EXPECT_EQ(word_at(f, 28), 3);
  EXPECT_EQ(word_at(f, 32), start);
  EXPECT_EQ(word_at(f, 36), start + 5);
  EXPECT_EQ(word_at(f, 392), '7');
  EXPECT_EQ(word_at(f, 396), ':');
  EXPECT_EQ(word_at(f, 400), '8');
  EXPECT_EQ(word_at(f, 404), 0);
}

// A longer older file must be replaced whole, leaving neither its last 48 bytes (800 - 752) nor
// the .new file behind.
TEST_F(EventLogTest, SaveReplacesTheWholeFile) {
  tree().write("/data/runs/event_log.bin", std::string(800, 'x'));
  quiet_save();
  const std::string f = tree().read("/data/runs/event_log.bin");
  EXPECT_EQ(f.size(), 752u) << "no tail of the older file";
  EXPECT_EQ(word_at(f, 0), 2);
  EXPECT_FALSE(tree().exists("/data/runs/event_log.bin.new"));
}

// 91 events go into a ring of 90. The total keeps counting and the index wraps to 1. Slot 0 holds
// the 91st event at t0 + 90, and slot 1 still holds the second at t0 + 1.
TEST_F(EventLogTest, NinetyFirstEventOverwritesTheOldest) {
  const int32_t t0 = static_cast<int32_t>(clk::now());
  for (int i = 0; i < 91; i++) {
    Add_Qbuffer_Last_Event_LoqSave_Time(i == 90 ? '8' : '7');
    later(1);
  }
  EXPECT_EQ(EvtSaveQ.total, 91);
  EXPECT_EQ(EvtSaveQ.index, 1);
  EXPECT_EQ(EvtSaveQ.time[0], t0 + 90);
  EXPECT_EQ(EvtSaveQ.kind[0], '8');
  EXPECT_EQ(EvtSaveQ.time[1], t0 + 1);
}

TEST_F(EventLogTest, CountingStartsSixtySecondsAfterMotionRecordingBegan) {
  testing::internal::CaptureStdout();
  // Sixty calls leave the log off and the 61st turns it on. With recorder type 4, a hundred calls
  // never do.
  for (int s = 0; s < 60; s++) Check_Event_Log_Start_at_Partking_Mode();
  EXPECT_EQ(EvtLog_Start, 0);
  Check_Event_Log_Start_at_Partking_Mode();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(EvtLog_Start, 1);
  // time-lapse parking keeps no log
  Init_Event_Log_at_Partking_Mode();
  RecType_for_EvtLog = 4;
  for (int s = 0; s < 100; s++) Check_Event_Log_Start_at_Partking_Mode();
  EXPECT_EQ(EvtLog_Start, 0);
}

TEST_F(EventLogTest, MarkerOnlyForAShockMoreThanAMinuteOld) {
  struct Row {
    int age;
    bool marker;
  };
  // A shock 60 s old at the save leaves no marker file and one 61 s old does; the binary log is
  // written in both rows.
  for (const Row& r : {Row{60, false}, Row{61, true}}) {
    tree().remove("/data/event_parking.log");
    Init_Event_Log_at_Partking_Mode();
    Add_Qbuffer_Last_Event_Loq_Time();
    later(r.age);
    quiet_save();
    EXPECT_EQ(tree().exists("/data/event_parking.log"), r.marker) << r.age;
    EXPECT_TRUE(tree().exists("/data/runs/event_log.bin"));
  }
}

// Ten shock times go into a ring of eight: count 10 and index 10 mod 8 = 2. Sixty-one seconds
// later the check before ignition on returns 8.
TEST_F(EventLogTest, ShockTimesKeepTheLastEight) {
  for (int i = 0; i < 10; i++) {
    Add_Qbuffer_Last_Event_Loq_Time();
    later(1);
  }
  EXPECT_EQ(EvtQ.count, 10);
  EXPECT_EQ(EvtQ.index, 2);
  later(61);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Check_Last_Event_Log_Time_before_AccON(), 8);
  testing::internal::GetCapturedStdout();
}

// A save with recorder type 4 removes both the binary log and the marker.
TEST_F(EventLogTest, LeavingTimeLapseParkingDeletesTheLog) {
  tree().write("/data/runs/event_log.bin", std::string(752, '\0'));
  RecType_for_EvtLog = 4;
  quiet_save();
  EXPECT_FALSE(tree().exists("/data/runs/event_log.bin"));
  EXPECT_FALSE(tree().exists("/data/event_parking.log"));
}

TEST_F(EventLogTest, UnwritableLogIsReportedWithTheModulePrefix) {
  tree().remove("/data/runs/event_log.bin");
  // A directory in the file's place makes the save report "write fail". With /data/runs removed,
  // the open fails instead.
  ASSERT_EQ(::mkdir(tree().path("/data/runs/event_log.bin").c_str(), 0755), 0);  // cannot be replaced
  testing::internal::CaptureStderr();
  quiet_save();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error  (v3start_kr220|Check_Motion_EventLog_Save_for_Graph|"), std::string::npos) << err;
  EXPECT_NE(err.find("[v3start] fd=/data/runs/event_log.bin ret=-1 write fail. \r\n"), std::string::npos) << err;
  // No folder to write in: the file does not open.
  tree().remove("/data/runs/event_log.bin");
  std::filesystem::remove_all(tree().path("/data/runs"));
  testing::internal::CaptureStderr();
  quiet_save();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[v3start] fd=/data/runs/event_log.bin ret=-1 open fail \r\n"), std::string::npos) << err;
}

}  // namespace
