// The clock setting pages: buttons and field zones, the wrap rules, the
// date and time commands, and the zone change that shifts the hardware
// clock and saves the running record everywhere.
#include <cerrno>

#include "clock.h"
#include "config_files.h"
#include "config_record.h"
#include "derived_settings.h"
#include "gui_cal_clock.h"
#include "rtc_dev.h"
#include "run_tables.h"
#include "runtime_fixture.h"

namespace {

// Touch points for the plus, minus and set buttons and for the yes and no answers on the
// confirmation popup. The touch helper copies them straight into the sample, so they are screen
// coordinates as the handler sees them.
constexpr int kPlusX = 395, kPlusY = 100;
constexpr int kMinusX = 395, kMinusY = 160;
constexpr int kSetX = 395, kSetY = 220;
constexpr int kYesX = 150, kNoX = 300, kAnswerY = 200;

class GuiClockPages : public GuiRunTest {
 protected:
  // The fake hardware clock goes in after the base setup and comes out before the base teardown.
  // Every clock write in a test then lands in rtc_, and no later test keeps a pointer to this
  // fixture's member.
  void SetUp() override {
    GuiRunTest::SetUp();
    board::set_rtc(&rtc_);
  }
  void TearDown() override {
    board::set_rtc(nullptr);
    GuiRunTest::TearDown();
  }
  // One touch at a calibrated position; the handler of the packet's page.
  static int touch(_PageInfo_d1* pg, int x, int y) {
    _Touch_Get_Data ts{};
    ts.x = x;
    ts.y = y;
    // The handler is looked up by pg->page and edits the packet in place. Its return value is the
    // page the touch leads to, which the tests compare with page ids.
    return Ts_Get_Page_Handler(pg->page)(&ts, pg);
  }
  // Starts from the stored packet of page index, then sets the chosen field (step) and slots 1 to
  // 3. Slot 3 defaults to 0 for callers that fill only two fields.
  static _PageInfo_d1 page(int index, int step, int s1, int s2, int s3 = 0) {
    _PageInfo_d1 pg = PgInfo_All[index];
    // step is an int8_t, so the cast narrows. The tests use steps 0 to 3 and 8.
    pg.step = static_cast<int8_t>(step);
    pg.slot[1].value = s1;
    pg.slot[2].value = s2;
    pg.slot[3].value = s3;
    return pg;
  }
  // Set, then yes.
  static void confirm(_PageInfo_d1* pg) {
    touch(pg, kSetX, kSetY);
    // Set must open popup 40 on background 1 and put the page at step 8. The answer touch must
    // then bring it back to step 0 with no popup. An ASSERT here returns only from confirm, so a
    // failed check skips the yes touch while the calling test goes on.
    ASSERT_EQ(pg->step, 8);
    ASSERT_EQ(pg->popup_no, 40);
    ASSERT_EQ(pg->popup_bg, 1);
    touch(pg, kYesX, kAnswerY);
    EXPECT_EQ(pg->step, 0);
    EXPECT_EQ(pg->popup_no, 0);
  }
  // The running record and the working copy at zone index gmt.
  void running_zone(int gmt, int summer) {
    // The running record is the factory record with the given zone index and summer flag. Its
    // checksum is recomputed after the edits so the record is consistent before any save.
    v3Cfg_Run_ = factory_;
    v3Cfg_Run_.time_gmt = gmt;
    v3Cfg_Run_.summer_time = summer;
    v3Cfg_Run_.checksum = getCheckSum(&v3Cfg_Run_);
    // A stale working copy, as after boot.
    v3Cfg_Temp = v3Cfg_Run_;
    // Bumping the output volume makes the working copy differ from the running record, so a test
    // can tell which of the two a save wrote. Its checksum is not recomputed here.
    v3Cfg_Temp.aud_output_vol += 1;
  }
  // The fake logs the path it opened, the calls made and each time written. The tests read times,
  // calls and opened_path.
  board::FakeRtc rtc_;
};

// Points on the time setting screen map to button codes. Neighbours a pixel or two apart pin each
// edge. For example, at x=60 the code is 0 at y=129, 42 from 131 to 189, 43 from 192 to 250 and 0
// again at 251.
TEST(GuiClockButtons, PointsToCodes) {
  struct Case {
    int x, y, code;
  };
  const Case cases[] = {
      {31, 70, 41},   {104, 128, 41}, {60, 129, 0},   {60, 131, 42},  {60, 189, 42},  {60, 192, 43},
      {60, 250, 43},  {60, 251, 0},   {30, 100, 0},   {105, 100, 0},  {356, 76, 44},  {434, 129, 44},
      {400, 130, 0},  {400, 134, 45}, {400, 187, 45}, {400, 192, 46}, {400, 245, 46}, {400, 246, 0},
      {355, 100, 0},  {435, 100, 0},  {240, 160, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Ts_Check_TimeSet_Button(c.x, c.y), c.code) << c.x << "," << c.y;
}

// Plus past a field's top wraps to its bottom, and minus below its bottom wraps to its top. The
// ranges are year 2000 to 2099, month 1 to 12, day 1 to 31, slot 1 of the time page 0 or 1, hour 0
// to 11, minute 0 to 59, zone 0 to 33 and summer 0 or 1. Because the builder sets the month to 1,
// day 30 plus gives 31, not 1.
TEST_F(GuiClockPages, PlusAndMinusWrapEachField) {
  struct Case {
    int page, step, before, x, y, after;
  };
  const Case cases[] = {
      {PID_TimeSetting, 1, 2099, kPlusX, kPlusY, 2000},   {PID_TimeSetting, 1, 2000, kMinusX, kMinusY, 2099},
      {PID_TimeSetting, 2, 12, kPlusX, kPlusY, 1},        {PID_TimeSetting, 2, 1, kMinusX, kMinusY, 12},
      {PID_TimeSetting, 3, 1, kMinusX, kMinusY, 31},      {PID_TimeSetting, 3, 31, kPlusX, kPlusY, 1},
      {PID_TimeSetting, 3, 30, kPlusX, kPlusY, 31},       {PID_TimeSetting_T, 1, 1, kPlusX, kPlusY, 0},
      {PID_TimeSetting_T, 1, 0, kMinusX, kMinusY, 1},     {PID_TimeSetting_T, 2, 11, kPlusX, kPlusY, 0},
      {PID_TimeSetting_T, 2, 0, kMinusX, kMinusY, 11},    {PID_TimeSetting_T, 3, 59, kPlusX, kPlusY, 0},
      {PID_TimeSetting_T, 3, 0, kMinusX, kMinusY, 59},    {PID_TimeSetting_G, 1, 33, kPlusX, kPlusY, 0},
      {PID_TimeSetting_G, 1, 0, kMinusX, kMinusY, 33},    {PID_TimeSetting_G, 2, 1, kPlusX, kPlusY, 0},
  };
  for (const Case& c : cases) {
    // Every slot starts at 1, and then the field under test gets its starting value. The touch
    // must return the same page and leave step on that field.
    _PageInfo_d1 pg = page(c.page, c.step, 1, 1, 1);
    pg.slot[c.step].value = c.before;
    EXPECT_EQ(touch(&pg, c.x, c.y), c.page);
    EXPECT_EQ(pg.slot[c.step].value, c.after) << c.page << " step " << c.step << " from " << c.before;
    EXPECT_EQ(pg.step, c.step);
  }
}

// At step 0 no field is chosen. Plus then returns the same page and changes neither step nor any
// slot, on each of the three pages.
TEST_F(GuiClockPages, PlusAtStepZeroLeavesTheFieldsAlone) {
  struct Case {
    int page, s1, s2, s3;
  };
  const Case cases[] = {{PID_TimeSetting, 2021, 6, 7}, {PID_TimeSetting_T, 1, 6, 7}, {PID_TimeSetting_G, 6, 1, 0}};
  for (const Case& c : cases) {
    _PageInfo_d1 pg = page(c.page, 0, c.s1, c.s2, c.s3);
    EXPECT_EQ(touch(&pg, kPlusX, kPlusY), c.page);
    EXPECT_EQ(pg.step, 0);
    EXPECT_EQ(pg.slot[1].value, c.s1);
    EXPECT_EQ(pg.slot[2].value, c.s2);
    EXPECT_EQ(pg.slot[3].value, c.s3);
  }
}

// A touch in a field's zone sets step to that field's number. 220,150 on the date page and 200,210
// on the zone page fall between zones and leave step 0. No touch may change the year in slot 1.
TEST_F(GuiClockPages, FieldTouchChoosesTheField) {
  struct Case {
    int page, x, y, step;
  };
  const Case cases[] = {
      {PID_TimeSetting, 200, 90, 1},    {PID_TimeSetting, 170, 150, 2},   {PID_TimeSetting, 260, 150, 3},
      {PID_TimeSetting, 220, 150, 0},   {PID_TimeSetting_T, 200, 120, 1}, {PID_TimeSetting_T, 150, 180, 2},
      {PID_TimeSetting_T, 297, 206, 3}, {PID_TimeSetting_G, 200, 180, 1}, {PID_TimeSetting_G, 200, 210, 0},
  };
  for (const Case& c : cases) {
    _PageInfo_d1 pg = page(c.page, 0, 2021, 5, 40);
    touch(&pg, c.x, c.y);
    EXPECT_EQ(pg.step, c.step) << c.page << " " << c.x << "," << c.y;
    EXPECT_EQ(pg.slot[1].value, 2021);
  }
}

// On the zone page one touch at 200,240 both chooses the summer field (step 2) and toggles it from
// 1 to 0. The second touch, with step already 2, toggles it back to 1.
TEST_F(GuiClockPages, SummerTimeFieldIsChosenAndToggledByOneTouch) {
  _PageInfo_d1 pg = page(PID_TimeSetting_G, 0, 28, 1);
  touch(&pg, 200, 240);
  EXPECT_EQ(pg.step, 2);
  EXPECT_EQ(pg.slot[2].value, 0);
  touch(&pg, 200, 240);
  EXPECT_EQ(pg.slot[2].value, 1);
}

// The tabs at x=60 switch among the date, time and zone pages, and touching the current tab stays
// put. 40,40 always goes home. 100,40 goes back: to the date page from the time and zone pages,
// and home from the date page. 6,6 hits nothing.
TEST_F(GuiClockPages, TabsHomeAndBackLeadToTheirPages) {
  struct Case {
    int from, x, y, to;
  };
  const Case cases[] = {
      {PID_TimeSetting, 60, 160, PID_TimeSetting_T},   {PID_TimeSetting, 60, 220, PID_TimeSetting_G},
      {PID_TimeSetting_G, 60, 100, PID_TimeSetting},   {PID_TimeSetting, 40, 40, PID_HomeMenu},
      {PID_TimeSetting, 100, 40, PID_HomeMenu},        {PID_TimeSetting_T, 100, 40, PID_TimeSetting},
      {PID_TimeSetting_G, 100, 40, PID_TimeSetting},   {PID_TimeSetting_G, 40, 40, PID_HomeMenu},
      {PID_TimeSetting_T, 60, 160, PID_TimeSetting_T}, {PID_TimeSetting, 6, 6, PID_TimeSetting},
  };
  for (const Case& c : cases) {
    // The home page's stored step is reset each case so a step left by an earlier case cannot leak
    // in. The packet starts at step 1 with a field chosen, and arriving home must show step 0.
    PgInfo_All[PID_HomeMenu].step = 0;
    _PageInfo_d1 pg = page(c.from, 1, 2021, 4, 19);
    EXPECT_EQ(touch(&pg, c.x, c.y), c.to) << c.from << " " << c.x << "," << c.y;
    EXPECT_EQ(pg.page, c.to);
    // Leaving the clock pages is no configuration save.
    if (c.to == PID_HomeMenu) {
      EXPECT_EQ(pg.step, 0);
    }
  }
  // Moving between pages must run no command at all: no date and no hwclock line.
  EXPECT_TRUE(runner::journal().empty());
}

// February 31 is passed to date without a check. The time of day comes from the clock read before
// confirm. For example, at 14:05:09 the expected line is "date -s 202102311405.09", followed by
// the hardware clock write.
TEST_F(GuiClockPages, DateIsHandedToDateUncheckedWithTheTimeOfDay) {
  struct tm now = {};
  ASSERT_TRUE(clk::local(clk::now(), &now));
  _PageInfo_d1 pg = page(PID_TimeSetting, 0, 2021, 2, 31);
  confirm(&pg);
  char want[64];
  snprintf(want, sizeof want, "date -s 20210231%02d%02d.%02d", now.tm_hour, now.tm_min, now.tm_sec);
  const std::vector<std::string> j = runner::journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0], want);
  EXPECT_EQ(j[1], "hwclock -w --systohc");
}

// Slot 1 = 1 selects the afternoon half, so hour 3 becomes 15. Minute 7 gives "date -s 1507.00",
// with the seconds written as 00.
TEST_F(GuiClockPages, AfternoonTimeSetsTheTwentyFourHourClock) {
  _PageInfo_d1 pg = page(PID_TimeSetting_T, 0, 1, 3, 7);
  confirm(&pg);
  const std::vector<std::string> want = {"date -s 1507.00", "hwclock -w --systohc"};
  EXPECT_EQ(runner::journal(), want);
}

// Set opens the popup at step 8. A touch at 240,100 must leave step 8. No must close the popup and
// queue no command.
TEST_F(GuiClockPages, NoAnswerAndOtherTouchesApplyNothing) {
  _PageInfo_d1 pg = page(PID_TimeSetting_T, 0, 1, 3, 7);
  touch(&pg, kSetX, kSetY);
  touch(&pg, 240, 100);  // outside both answers
  EXPECT_EQ(pg.step, 8);
  touch(&pg, kNoX, kAnswerY);
  EXPECT_EQ(pg.step, 0);
  EXPECT_EQ(pg.popup_no, 0);
  EXPECT_TRUE(runner::journal().empty());
}

// Going from zone index 28 to 27 must write the hardware clock shifted by offset and summer change
// together. Worked through: -3600 with summer off, and -3600 + 3600 = 0 when summer comes on. Both
// records and the run tables must take zone 27 with fresh checksums, and the derived offset must
// become 8*3600.
TEST_F(GuiClockPages, ZoneChangeShiftsTheHardwareClockBySummerAndOffset) {
  struct Case {
    int summer_after;
    long shift;
  };
  // Index 28 (+9:00) to 27 (+8:00): an hour back, unless summer time comes on.
  const Case cases[] = {{0, -3600}, {1, 0}};
  for (const Case& c : cases) {
    // The write log is cleared per case so each case must show exactly one write.
    rtc_.times.clear();
    running_zone(28, 0);
    struct tm want = {};
    // The expected local time is now plus the shift. For example, at 10:20 with shift -3600 the
    // hardware clock must get hour 9.
    ASSERT_TRUE(clk::local(clk::now() + c.shift, &want));
    _PageInfo_d1 pg = page(PID_TimeSetting_G, 0, 27, c.summer_after);
    confirm(&pg);
    ASSERT_EQ(rtc_.times.size(), 1u);
    const board::RtcTime& t = rtc_.times[0];
    EXPECT_EQ(t.hour, want.tm_hour) << c.summer_after;
    EXPECT_EQ(t.mday, want.tm_mday);
    EXPECT_EQ(t.mon, want.tm_mon);
    EXPECT_EQ(t.year, want.tm_year);
    EXPECT_EQ(t.min, want.tm_min);
    EXPECT_EQ(t.sec, want.tm_sec);
    // "/dev/rtc" is the device opened when it can be; WithoutRtcDevice covers the fallback.
    EXPECT_EQ(rtc_.opened_path, "/dev/rtc");
    EXPECT_EQ(v3Cfg_Run_.time_gmt, 27);
    EXPECT_EQ(v3Cfg_Run_.summer_time, c.summer_after);
    EXPECT_EQ(v3Cfg_Temp.time_gmt, 27);
    EXPECT_EQ(v3Cfg_Run_.checksum, getCheckSum(&v3Cfg_Run_));
    EXPECT_EQ(v3Cfg_Temp.checksum, getCheckSum(&v3Cfg_Temp));
    EXPECT_EQ(Cfg_V11_HmMenu_.gmt_offset_sec, 8 * 3600);
    EXPECT_EQ(Cfg_T11_HmMenu_.time_gmt, 27);
  }
  // After the clock write the system clock is reloaded from the hardware clock, and that is the
  // last command.
  EXPECT_EQ(runner::journal().back(), "/sbin/hwclock -s --hctosys");
}

// Shared memory carries the record the files get: the running one, also
// when the working copy is stale.
TEST_F(GuiClockPages, ZoneChangePublishesAndSavesTheRunningRecord) {
  running_zone(28, 0);
  // Card state 1 and a file under /mnt/extsd make the card folder exist, so the save must also
  // write the card copy.
  SdCard_In_State = 1;
  tree()->write("/mnt/extsd/.keep", "");
  _PageInfo_d1 pg = page(PID_TimeSetting_G, 0, 27, 0);
  confirm(&pg);
  // The expected bytes are the running record after confirm, compared byte for byte over
  // CONFIG_DATA_SIZE with shared memory and both files.
  const std::string want(reinterpret_cast<const char*>(&v3Cfg_Run_), CONFIG_DATA_SIZE);
  _CONFIG_DATA shm{};
  Read__shm_packet_cfg(&shm, CONFIG_DATA_SIZE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&shm), CONFIG_DATA_SIZE), want);
  EXPECT_EQ(tree()->read("/data/runs/config.bin"), want);
  EXPECT_EQ(tree()->read("/mnt/extsd/config.bin"), want);
  // The card state is a global, so it is put back before the test ends.
  SdCard_In_State = 0;
  // The stale volume remains in the working copy: the zone save does not copy the whole running
  // record over it.
  EXPECT_NE(v3Cfg_Temp.aud_output_vol, v3Cfg_Run_.aud_output_vol);
}

// With the zone (14) and summer (1) unchanged, only the T11 run table words take the page's
// values; time_gmt goes from 3 to 14. The running record stays byte-identical. No clock call,
// command or config file may appear.
TEST_F(GuiClockPages, UnchangedZoneWritesOnlyTheRunTableWords) {
  running_zone(14, 1);
  Cfg_T11_HmMenu_.time_gmt = 3;
  const _CONFIG_DATA before = v3Cfg_Run_;
  _PageInfo_d1 pg = page(PID_TimeSetting_G, 0, 14, 1);
  confirm(&pg);
  EXPECT_EQ(Cfg_T11_HmMenu_.time_gmt, 14);
  EXPECT_EQ(Cfg_T11_HmMenu_.summer_time, 1);
  EXPECT_EQ(memcmp(&before, &v3Cfg_Run_, sizeof before), 0);
  EXPECT_TRUE(rtc_.calls.empty());
  EXPECT_TRUE(runner::journal().empty());
  EXPECT_FALSE(tree()->exists("/data/runs/config.bin"));
}

TEST_F(GuiClockPages, WithoutRtcDeviceTheSystemClockIsOnlyReloaded) {
  // A failure on "open" for any path means no device opens. The call must return 0, write no time
  // and only reload the system clock.
  rtc_.fail("open", ENOENT);
  struct tm t = {};
  clk::local(clk::now(), &t);
  EXPECT_EQ(Set_GmtTime_to_Rtc(&t), 0);
  const std::vector<std::string> want = {"/sbin/hwclock -s --hctosys"};
  EXPECT_EQ(runner::journal(), want);
  EXPECT_TRUE(rtc_.times.empty());

  board::FakeRtc second;
  board::set_rtc(&second);
  // This fake fails only "/dev/rtc", so the code must fall back to "/dev/rtc0", write once and
  // return 1.
  second.fail("open /dev/rtc", ENOENT);
  EXPECT_EQ(Set_GmtTime_to_Rtc(&t), 1);
  EXPECT_EQ(second.opened_path, "/dev/rtc0");
  EXPECT_EQ(second.times.size(), 1u);
  // rtc_ goes back in before second is destroyed at the end of the test body, so no pointer to a
  // dead local is left installed.
  board::set_rtc(&rtc_);
}

// A refused set-time request is no write of the hardware clock.
TEST_F(GuiClockPages, RefusedRtcWriteIsReportedAsNoWrite) {
  // When SetTime fails with EIO, the result must be 0 with no "Time sync to" line and no time
  // recorded. The device must still be closed, as the last call, and the system clock still
  // reloaded.
  rtc_.fail("SetTime", EIO);
  struct tm t = {};
  clk::local(clk::now(), &t);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Set_GmtTime_to_Rtc(&t), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Time sync to"), std::string::npos) << out;
  EXPECT_TRUE(rtc_.times.empty());
  EXPECT_EQ(rtc_.calls.back(), "close");
  const std::vector<std::string> want = {"/sbin/hwclock -s --hctosys"};
  EXPECT_EQ(runner::journal(), want);
}

}  // namespace
