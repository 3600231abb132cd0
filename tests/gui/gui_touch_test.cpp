// Touch input: calibration files, the per-axis mapping, the release rule
// (on the monotonic clock), the click prompt, the page state a touch
// leaves, and the touch thread on the queue fake.
#include <climits>
#include <cmath>
#include <thread>

#include "clock.h"
#include "runtime_fixture.h"

namespace {

// Each test starts with unit calibration (factors 1, offsets 0), so raw points map straight
// through unless a test sets other values.
class GuiTouch : public GuiRunTest {
 protected:
  void SetUp() override {
    GuiRunTest::SetUp();
    set_cal(1.0f, 1.0f, 0, 0);
  }
  // Writes under TsPos_Lock, the lock that guards TsPos_Last for the code under test as well.
  static void set_cal(float fx, float fy, int dx, int dy) {
    std::lock_guard<std::mutex> g(TsPos_Lock);
    TsPos_Last.fx = fx;
    TsPos_Last.fy = fy;
    TsPos_Last.dx = dx;
    TsPos_Last.dy = dy;
  }
  // Returns a copy taken under the lock, so a running touch thread cannot change it mid-read.
  static _Touch_Get_Data last() {
    std::lock_guard<std::mutex> g(TsPos_Lock);
    return TsPos_Last;
  }
  // n is widened to 64 bits before the multiply by 1000.
  static void ms(int n) { clk::fake_advance_us(static_cast<uint64_t>(n) * 1000); }
  // A touch of two samples 30 ms apart at a raw position.
  static void two_samples(int x, int y) {
    Gui_Touch_Take_Sample(x, y, 500);
    ms(30);
    Gui_Touch_Take_Sample(x, y, 500);
  }
  // chk_ is a zeroed record handed to every release check.
  int check() { return Check_Touch_Down_Up_State(&PgInfo_Start, &chk_); }
  _CONFIG_CHECK_REBOOT chk_{};
};

// Files giving 1000, 3000, -20 and 25 are all out of range and are clamped to 1.15, 2.05, -16 and
// 20. Four errors are returned, Touch_Cal_Flag is set, and one echo command appends the clamped
// values to the log on the card.
TEST_F(GuiTouch, CalibrationFilesOutOfRangeAreClampedCountedAndLoggedToTheCard) {
  calibration(1000, 3000, -20, 25);
  EXPECT_EQ(Gui_Touch_Load_Calibration(), 4);
  const _Touch_Get_Data t = last();
  EXPECT_FLOAT_EQ(t.fx, 1.15f);
  EXPECT_FLOAT_EQ(t.fy, 2.05f);
  EXPECT_EQ(t.dx, -16);
  EXPECT_EQ(t.dy, 20);
  EXPECT_EQ(Touch_Cal_Flag, 1);
  ASSERT_EQ(runner::journal().size(), 1u);
  EXPECT_EQ(runner::journal()[0].rfind("echo \"", 0), 0u);
  EXPECT_NE(runner::journal()[0].find("touch_nand_cal_err=4 x= 1.150_-16 y= 2.050_020 \r\" >> /mnt/extsd/zv_log.txt"),
            std::string::npos)
      << runner::journal()[0];
  const std::string log = tree()->read("/mnt/extsd/zv_log.txt");
  EXPECT_NE(log.find("2024.03.07_08:05:09."), std::string::npos) << log;
  EXPECT_NE(log.find(" touch_nand_cal_err=4 "), std::string::npos) << log;
}

// Files hold thousandths, so 1300 reads as 1.3. The table accepts fx 1.15-1.42, fy 1.45-2.05, dx
// -16 to 20 and dy -8 to 20; each clamped value counts one error, and any error gives one log
// command.
TEST_F(GuiTouch, CalibrationFilesTable) {
  struct Case {
    bool files;
    int x, y, dx, dy;
    float fx, fy;
    int cdx, cdy, errors;
  };
  const Case cases[] = {
      {false, 0, 0, 0, 0, 1.27f, 1.701f, 2, 6, 0},        // all files missing: defaults
      {true, 1300, 1800, 5, -3, 1.3f, 1.8f, 5, -3, 0},    // accepted as they are
      {true, 1150, 2050, -16, 20, 1.15f, 2.05f, -16, 20, 0},  // range ends
      {true, 1500, 1400, 21, -9, 1.42f, 1.45f, 20, -8, 4},
      {true, 1300, 1800, -10, 22, 1.3f, 1.8f, -10, 20, 1},  // the calibration page's dy -10 is clamped here
  };
  for (const Case& c : cases) {
    // Files from the previous case are removed so a case without files finds none.
    for (const char* f : {"/data/etc/tscal_x", "/data/etc/tscal_y", "/data/etc/tscal_dx", "/data/etc/tscal_dy"})
      std::filesystem::remove(tree()->path(f));
    if (c.files) calibration(c.x, c.y, c.dx, c.dy);
    runner::clear_journal();
    Touch_Cal_Flag = 0;
    EXPECT_EQ(Gui_Touch_Load_Calibration(), c.errors) << c.x;
    const _Touch_Get_Data t = last();
    EXPECT_FLOAT_EQ(t.fx, c.fx);
    EXPECT_FLOAT_EQ(t.fy, c.fy);
    EXPECT_EQ(t.dx, c.cdx);
    EXPECT_EQ(t.dy, c.cdy);
    EXPECT_EQ(Touch_Cal_Flag, c.errors > 0 ? 1 : 0);
    EXPECT_EQ(runner::journal().size(), c.errors > 0 ? 1u : 0u);
  }
}

TEST_F(GuiTouch, MappingTable) {
  struct Case {
    int raw_x, raw_y;
    float fx, fy;
    int dx, dy, model, x, y;
  };
  const Case cases[] = {
      {240, 160, 1.27f, 1.701f, 0, 0, 3, 240, 160},
      {240, 160, 1.42f, 2.05f, 0, 0, 3, 240, 160},
      {10, 10, 1.27f, 1.701f, 0, 0, 3, 0, 0},          // 240 - 292, 160 - 255, clamped
      {100, 100, 1.27f, 1.701f, 0, 0, 3, 63, 58},     // 240 - trunc(177.8), 160 - trunc(102.06)
      {470, 160, 1.42f, 1.0f, 0, 0, 3, 480, 160},     // 566 clamped
      {300, 200, 1.27f, 1.701f, 2, 6, 3, 313, 217},   // offsets first: 240 + trunc(58 x 1.27), 160 + trunc(34 x 1.701)
      {239, 159, 1.0f, 1.0f, 0, 0, 3, 239, 159},
      {100, 50, 1.0f, 1.0f, 0, 0, 5, 50, 380},        // the portrait model turns the panel
  };
  for (const Case& c : cases) {
    Cfg_Model_Number = c.model;
    _Touch_Get_Data t{};
    t.raw_x = c.raw_x;
    t.raw_y = c.raw_y;
    t.fx = c.fx;
    t.fy = c.fy;
    t.dx = c.dx;
    t.dy = c.dy;
    t.pressure = 777;
    t.state = 1;
    // The call returns 1 and copies pressure into pressure_copy.
    EXPECT_EQ(Get_TsPosition_with_Simple_Cal(&t, 99), 1);
    EXPECT_EQ(t.x, c.x) << c.raw_x << "," << c.raw_y;
    EXPECT_EQ(t.y, c.y) << c.raw_x << "," << c.raw_y;
    EXPECT_EQ(t.pressure_copy, 777);
  }
}

// Samples from outside are bounded to the panel before the calibration,
// and calibration values from corrupt files or a corrupt record still give
// a position on the screen.
TEST_F(GuiTouch, SamplesAndCalibrationOutsideTheirRangesStayOnTheScreen) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    const char* files[4];  // x, y, dx, dy; nullptr: the record's values below
    float fx, fy;
    int dx, dy;
    int raw_x, raw_y;
    int want_raw_x, want_raw_y, x, y;
  };
  // Bounding happens before the offsets are applied: INT_MIN and INT_MAX become 0 and 320, and -1
  // and 321 do too. A NaN factor with extreme offsets lands at (240, 0), and negative factors put
  // (10, 300) at the centre.
  const Case cases[] = {
      {"int max", {}, 1.27f, 1.701f, 2, 6, INT_MAX, 0, 480, 0, 480, 0},
      {"int min", {}, 1.27f, 1.701f, 2, 6, INT_MIN, INT_MAX, 0, 320, 0, 320},
      {"just outside", {}, 1.27f, 1.701f, 2, 6, -1, 321, 0, 320, 0, 320},
      {"inside", {}, 1.27f, 1.701f, 2, 6, 300, 200, 300, 200, 313, 217},
      // 9999 is clamped to 1.42, -214 to 1.45; text and a lone minus read as 0: the defaults.
      {"corrupt files", {"9999999999\n", "-2147483648\n", "nan\n", "\xff\xfe-\n"}, 0, 0, 0, 0, 300, 200, 300, 200,
       322, 209},
      {"corrupt record", {}, nan, 1e30f, INT_MIN, INT_MAX, 300, 200, 300, 200, 240, 0},
      {"negative factors", {}, -1.27f, -1.701f, 0, 0, 10, 300, 10, 300, 240, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(TsPos_Lock);
      // The record is zeroed before each case so no previous case's calibration leaks into one
      // that loads files.
      TsPos_Last = {};
    }
    if (c.files[0] != nullptr) {
      const char* names[4] = {"/data/etc/tscal_x", "/data/etc/tscal_y", "/data/etc/tscal_dx", "/data/etc/tscal_dy"};
      for (int i = 0; i < 4; ++i) tree()->write(names[i], c.files[i]);
      Gui_Touch_Load_Calibration();
    } else {
      set_cal(c.fx, c.fy, c.dx, c.dy);
    }
    // The sample stores both the bounded raw values and the mapped point in TsPos_Last.
    Gui_Touch_Take_Sample(c.raw_x, c.raw_y, 500);
    const _Touch_Get_Data t = last();
    EXPECT_EQ(t.raw_x, c.want_raw_x);
    EXPECT_EQ(t.raw_y, c.want_raw_y);
    EXPECT_EQ(t.x, c.x);
    EXPECT_EQ(t.y, c.y);
  }
}

// Two samples 30 ms apart leave count 2 and the touch pressed. A check 50 ms after the last only
// marks it down; at 51 ms it releases, returning the audio page id, logging the gap and count,
// giving click prompt 36 and clearing pressed, state and the start flag.
TEST_F(GuiTouch, TwoSamplesAreReleasedByTheFirstCheckMoreThan50msAfterTheLast) {
  on_screen(PID_SetupMain);
  two_samples(200, 150);
  const _Touch_Get_Data t = last();
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.pressed, 1);
  EXPECT_EQ(t.state, 1);
  ms(50);
  check();
  EXPECT_EQ(Tsb_Flag_Down, 1);
  EXPECT_TRUE(guitest::click_prompts().empty());
  ms(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(check(), PID_SetupAudio);  // the setup menu's audio icon
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[check_touch] Tsb_Flag_Up=1 t_gap=051 Tsb_cnt=2 sx,sy=200,150\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[get_pid] x_y=200_150 pos_no=022 pg_here=26 page_id=19"), std::string::npos) << out;
  EXPECT_EQ(guitest::click_prompts(), std::vector<int>{36});
  EXPECT_EQ(last().pressed, 0);
  EXPECT_EQ(last().state, 0);
  EXPECT_EQ(Tsb_Start_Flag, 0);
  ms(100);
  check();
  EXPECT_EQ(guitest::click_prompts().size(), 1u);  // released once
}

// Pressures 200 and 0 are dropped without counting or setting the start flag; 201 is counted.
TEST_F(GuiTouch, SamplesAtPressure200OrLessAreDropped) {
  Gui_Touch_Take_Sample(100, 100, 200);
  Gui_Touch_Take_Sample(100, 100, 0);
  EXPECT_EQ(last().count, 0);
  EXPECT_EQ(Tsb_Start_Flag, 0);
  Gui_Touch_Take_Sample(100, 100, 201);
  EXPECT_EQ(last().count, 1);
}

// A lone sample is not released even 2 s later. The next sample joins the same touch, so the
// release reports two samples at the later point (300, 200) and prompts once.
TEST_F(GuiTouch, ASingleSampleTouchMergesIntoTheNextTouch) {
  on_screen(PID_SetupMain);
  Gui_Touch_Take_Sample(50, 50, 500);
  ms(2000);
  check();
  EXPECT_TRUE(guitest::click_prompts().empty());
  Gui_Touch_Take_Sample(300, 200, 500);
  ms(60);
  testing::internal::CaptureStdout();
  check();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tsb_cnt=2 sx,sy=300,200"), std::string::npos) << out;
  EXPECT_EQ(guitest::click_prompts().size(), 1u);
}

// t_sec1000 wraps to 0 between the samples, yet the release still comes at 51 ms and not at 50,
// because the gap is taken from the fake monotonic clock.
TEST_F(GuiTouch, ReleaseIgnoresAWallClockStampWrap) {
  on_screen(PID_SetupMain);
  // 0.99 s before the stamp wraps (seconds % 1000 == 999).
  clk::fake_set(CLOCK_REALTIME, {1709999999, 990000000});
  Gui_Touch_Take_Sample(200, 150, 500);
  ms(20);
  Gui_Touch_Take_Sample(200, 150, 500);
  EXPECT_EQ(last().t_sec1000, 0);
  ms(50);
  check();
  EXPECT_TRUE(guitest::click_prompts().empty());
  ms(1);
  check();
  EXPECT_EQ(guitest::click_prompts().size(), 1u);
}

// Setting the wall clock back an hour after the samples leaves the 50/51 ms release rule
// unchanged.
TEST_F(GuiTouch, ReleaseIgnoresTheWallClockBeingSetBack) {
  on_screen(PID_SetupMain);
  two_samples(200, 150);
  struct timespec wall{};
  clk::gettime(CLOCK_REALTIME, &wall);
  clk::fake_set(CLOCK_REALTIME, {wall.tv_sec - 3600, wall.tv_nsec});
  ms(50);
  check();
  EXPECT_TRUE(guitest::click_prompts().empty());
  ms(1);
  check();
  EXPECT_EQ(guitest::click_prompts().size(), 1u);
}

// A click prompt needs the point inside the click area (x 3 and 476 or y 316 fall outside, 5,5
// inside), a page other than Player or PlayList, and a record type other than 2. Every case still
// reaches the page lookup, which prints a [get_pid] line.
TEST_F(GuiTouch, ClickPromptRules) {
  struct Case {
    int model, raw_x, raw_y, page, record_type;
    bool click;
  };
  const Case cases[] = {
      {3, 200, 150, PID_SetupMain, 0, true},
      {3, 3, 100, PID_SetupMain, 0, false},   // outside the click area, still dispatched
      {3, 5, 5, PID_SetupMain, 0, true},
      {3, 476, 100, PID_SetupMain, 0, false},
      {3, 200, 316, PID_SetupMain, 0, false},
      {3, 200, 150, PID_Player, 0, false},
      {3, 200, 150, PID_PlayList, 0, false},
      {3, 200, 150, PID_SetupMain, 2, false},  // motion parking
      {3, 200, 150, PID_SetupMain, 1, true},
      {5, 80, 100, PID_SetupMain, 0, true},    // reported (100, 400): the portrait area
      {5, 80, 318, PID_SetupMain, 0, false},   // reported (318, 400)
  };
  for (const Case& c : cases) {
    Cfg_Model_Number = c.model;
    Record_Type_Def = c.record_type;
    on_screen(c.page);
    guitest::click_prompts().clear();
    testing::internal::CaptureStdout();
    two_samples(c.raw_x, c.raw_y);
    ms(60);
    check();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(guitest::click_prompts().size(), c.click ? 1u : 0u) << c.model << " " << c.raw_x << "," << c.raw_y;
    EXPECT_NE(out.find("[get_pid]"), std::string::npos);
  }
  // Record_Type_Def is global, so it is reset for later tests.
  Record_Type_Def = 0;
}

// A SetupMain handler that leads to the home menu.
int to_home(_Touch_Get_Data*, _PageInfo_d1* pg) {
  *pg = PgInfo_All[PID_HomeMenu];
  // Step 2 lets the test see the handler's step carried into both PgInfo_Start and the table
  // entry.
  pg->step = 2;
  pg->next_page = PID_HomeMenu;
  return PID_HomeMenu;
}
// A preview handler that changes nothing.
int nothing(_Touch_Get_Data*, _PageInfo_d1* pg) { return pg->page; }

// The handler's page becomes PgInfo_Start, is stored back into PgInfo_All, copied to Last__pgInfo
// and TsExt_pgInfo, and published with language 2 in slot 0. The after-touch actions zero the
// screen-saver and GetTime counts and set home_out and vodp_out to 1800.
TEST_F(GuiTouch, APageChangeBecomesThePageStateAndRunsTheAfterTouchActions) {
  Ts_Set_Page_Handler(PID_SetupMain, to_home);
  on_screen(PID_SetupMain);
  Cfg_T02_Audios_.Language = 2;
  Lcd_Off_Count = 7;
  GetTime_count = 3;
  two_samples(200, 150);
  ms(60);
  testing::internal::CaptureStdout();
  EXPECT_EQ(check(), PID_HomeMenu);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[kr220_gui] up_PID=4_2  "), std::string::npos) << out;
  EXPECT_EQ(PgInfo_Start.page, PID_HomeMenu);
  EXPECT_EQ(PgInfo_Start.step, 2);
  EXPECT_EQ(PgInfo_All[PID_HomeMenu].step, 2);
  EXPECT_EQ(Last__pgInfo.page, PID_HomeMenu);
  EXPECT_EQ(TsExt_pgInfo.page, PID_HomeMenu);
  EXPECT_EQ(Lcd_Off_Count, 0);
  EXPECT_EQ(GetTime_count, 0);
  EXPECT_EQ(Gtimer_100ms.home_out, 1800);
  EXPECT_EQ(Gtimer_100ms.vodp_out, 1800);
  // The new page goes out for drawing in the current language.
  EXPECT_EQ(s_to_u().page, PID_HomeMenu);
  EXPECT_EQ(s_to_u().slot[0].value, 2);
}

// In heat state the handler still runs and its page is stored at step 2, but it is not prepared or
// published. The display is woken instead: the preview with popup 18 for 30 ticks, backlight order
// 1 with timer 3, and the heat state and count cleared.
TEST_F(GuiTouch, InHeatStateATouchTakesThePageButWakesTheDisplayInsteadOfActing) {
  Ts_Set_Page_Handler(PID_SetupMain, to_home);
  on_screen(PID_SetupMain);
  Cfg_T02_Audios_.Language = 2;
  PgInfo_All[PID_HomeMenu].slot[0].value = 0;
  Lcd_HighTemp_State = 1;
  Lcd_HighTemp_Count = 40;
  Cfg_V03_TuLcds_.temp_state = 1;
  two_samples(200, 150);
  ms(60);
  check();
  EXPECT_EQ(PgInfo_All[PID_HomeMenu].step, 2);
  EXPECT_EQ(PgInfo_All[PID_HomeMenu].slot[0].value, 0) << "the home menu was not made ready for drawing";
  EXPECT_EQ(s_to_u().page, PID_Preview);
  EXPECT_EQ(s_to_u().popup_no, 18);
  EXPECT_EQ(Lcd_HighTemp_State, 0);
  EXPECT_EQ(Lcd_HighTemp_Count, 0);
  EXPECT_EQ(Lcd_BkPwr_Order, 1);
  EXPECT_EQ(Lcd_BkPwr_Timer, 3);
  EXPECT_EQ(Cfg_V03_TuLcds_.temp_state, 1);  // the display-off word keeps its value
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
  EXPECT_EQ(PgInfo_Start.popup_no, 18);
  EXPECT_EQ(PopUp_Info.no, 18);
  EXPECT_EQ(PopUp_Info.limit, 30);
  EXPECT_EQ(PopUp_Info.p_new, PID_Preview);
}

// A preview handler returning the same page still zeroes Lcd_Off_Count but neither posts a request
// nor runs the painter.
TEST_F(GuiTouch, AnUnchangedPreviewRestartsTheScreenSaverWait) {
  Ts_Set_Page_Handler(PID_Preview, nothing);
  on_screen(PID_Preview);
  Lcd_Off_Count = 20;
  two_samples(200, 150);
  ms(60);
  check();
  EXPECT_EQ(Lcd_Off_Count, 0);
  EXPECT_FALSE(take_request());
  EXPECT_EQ(painter_runs(), 0);
}

// The save ignores the record's values and writes the defaults 1270, 1701, 002 and 006. It loads
// them back into the record and prints each file with cat, and a reload then counts no error.
TEST_F(GuiTouch, DefaultSaveWritesTheFourFiles) {
  set_cal(1.4f, 2.0f, 10, 11);
  Set_touch_cal_Init_value_save();
  EXPECT_EQ(tree()->read("/data/etc/tscal_x"), "1270\n");
  EXPECT_EQ(tree()->read("/data/etc/tscal_y"), "1701\n");
  EXPECT_EQ(tree()->read("/data/etc/tscal_dx"), "002\n");
  EXPECT_EQ(tree()->read("/data/etc/tscal_dy"), "006\n");
  const _Touch_Get_Data t = last();
  EXPECT_FLOAT_EQ(t.fx, 1.27f);
  EXPECT_FLOAT_EQ(t.fy, 1.701f);
  EXPECT_EQ(t.dx, 2);
  EXPECT_EQ(t.dy, 6);
  const std::vector<std::string> shown = {"cat /data/etc/tscal_x", "cat /data/etc/tscal_y", "cat /data/etc/tscal_dx",
                                          "cat /data/etc/tscal_dy"};
  EXPECT_EQ(runner::journal(), shown);
  Touch_Cal_Flag = 0;
  EXPECT_EQ(Gui_Touch_Load_Calibration(), 0);
}

// The thread waits for samples on the queue fake.
class GuiTouchThread : public GuiTouch {
 protected:
  // The start flag is set before the thread starts, since the loop checks it at each sample.
  void start() {
    Start_RunTh_Gui = 1;
    thread_ = std::thread([] { Thread_Loop_Gui_Touch(nullptr); });
  }
  // Waits (without a time limit of its own: ctest has one) for n samples.
  static void wait_count(int n) {
    while (last().count != n) std::this_thread::yield();
  }
  // Clearing the flag and closing the queue before the join lets the thread leave whichever way it
  // is waiting.
  void TearDown() override {
    Start_RunTh_Gui = 0;
    touch_.close();
    if (thread_.joinable()) thread_.join();
    GuiTouch::TearDown();
  }
  std::thread thread_;
};

// The thread first loads the files, where 1000 is clamped to 1.15 and sets Touch_Cal_Flag. It
// drops the pressure-150 sample and counts the next; once the flag is cleared, the following
// sample ends the loop uncounted.
TEST_F(GuiTouchThread, LightSamplesAreIgnoredAndTheStartFlagEndsTheThreadAtTheNextSample) {
  calibration(1000, 1800, 0, 0);
  start();
  touch_.push({100, 100, 150});
  touch_.push({120, 130, 500});
  wait_count(1);
  _Touch_Get_Data t = last();
  EXPECT_EQ(t.raw_x, 120);
  EXPECT_EQ(t.raw_y, 130);
  EXPECT_EQ(t.pressure, 500u);
  EXPECT_FLOAT_EQ(t.fx, 1.15f);  // the thread read the files
  EXPECT_EQ(Touch_Cal_Flag, 1);
  EXPECT_EQ(Run_Flag_Gui1, 1);
  Start_RunTh_Gui = 0;
  touch_.push({200, 200, 500});
  thread_.join();
  EXPECT_EQ(last().count, 1);
}

// Closing the queue ends the thread, with the device opened only once.
TEST_F(GuiTouchThread, CloseEndsTheThread) {
  start();
  touch_.push({120, 130, 500});
  wait_count(1);
  touch_.close();
  thread_.join();
  EXPECT_EQ(touch_.opens, 1);
}

// When the device cannot be opened, the thread prints one line and ends before it reads or prints
// the calibration values.
TEST_F(GuiTouchThread, NoTouchDeviceEndsTheThreadWithOneLine) {
  touch_.open_ok = false;
  testing::internal::CaptureStdout();
  start();
  thread_.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[v3gui_touch] no touch device"), std::string::npos) << out;
  EXPECT_EQ(out.find("tscal_x="), std::string::npos);
}

}  // namespace
