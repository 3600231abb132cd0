// Touch handlers of the navigation, preview and card-format pages: one
// table of (page, step, setup, touch) against the page returned, the
// packet handed back, the position logged and what else changed.
#include <functional>

#include "clock.h"
#include "config_record.h"
#include "controller_globals.h"
#include "order_cells.h"
#include "runtime_fixture.h"

namespace {

// Index into PgInfo_All for the stored packet and into Ts_Get_Page_Handler for the handler under
// test.
struct Touch {
  // Written into the copied packet's step before setup runs, so a setup lambda can still depend on
  // it.
  int page;
  int step;
  int x, y;
  // Runs on the copied packet after the step is set and may also change globals; these lines run
  // before the handler, so they override the defaults restored per case.
  std::function<void(_PageInfo_d1&)> setup;
  // Expected return value of the handler; the loop also expects the packet's page and next_page to
  // equal it.
  int want_page;
  // Expected number printed after "pos_no=" on stdout, or -999 when the handler prints no such
  // text.
  int want_pos;
  // Extra expectations on the packet after the handler, and on globals it should have written;
  // null skips them.
  std::function<void(const _PageInfo_d1&)> check;
  // Label shown by SCOPED_TRACE so a failing expectation names its table row.
  const char* what;
};

}  // namespace

// The handlers read and write shared globals, so the fixture starts each test from known values
// and puts them back afterwards.
class NavPages : public GuiRunTest {
 protected:
  void SetUp() override {
    GuiRunTest::SetUp();
    // Language 0 is the case in which the speed-camera key acts; the table has a row that sets 1
    // to show the key then does nothing.
    Cfg_T02_Audios_.Language = 0;
    // With the rear camera reported present, the layout key can change the layout and send its
    // order; one row clears this flag to show the opposite.
    LCD_RearCam_check = 1;
    Wifi_Server_Flag = 0;
    Need_Save_Config = 0;
    // Seeds the shared order character with '0' so a row can tell whether the handler wrote an
    // order: a changed character means an order was sent.
    Wchar_shm_s_to_r('0');
  }
  void TearDown() override {
    // Leaves the flags at 0 so tests in other fixtures do not inherit this fixture's rear-camera
    // or Wi-Fi state.
    LCD_RearCam_check = 0;
    Wifi_Server_Flag = 0;
    Need_Save_Config = 0;
    GuiRunTest::TearDown();
  }

  // The page's handler on its stored packet at `step`; the logged position.
  int touch(const Touch& c, _PageInfo_d1* work, int* pos) {
    *work = PgInfo_All[c.page];
    // Only the copy's step is forced; other packet fields keep their stored values unless the
    // setup lambda changes them.
    work->step = static_cast<int8_t>(c.step);
    if (c.setup) c.setup(*work);
    _Touch_Get_Data ts{};
    ts.x = c.x;
    ts.y = c.y;
    // The handler reports the touched area only on stdout, so stdout is captured for the length of
    // the call and then parsed.
    testing::internal::CaptureStdout();
    const int next = Ts_Get_Page_Handler(c.page)(&ts, work);
    const std::string out = testing::internal::GetCapturedStdout();
    // "pos_no=" is 7 characters long, so the number starts at at + 7; stoi reads only the leading
    // digits and an optional minus sign, so "pos_no=21 x" gives 21 and "pos_no=-1" gives -1. With
    // no match the result is -999, a value no row expects.
    const size_t at = out.find("pos_no=");
    *pos = at == std::string::npos ? -999 : std::stoi(out.substr(at + 7));
    return next;
  }
};

// Each row is checked in isolation; pages, steps and positions come from the table, and per-row
// lambdas check the side effects.
TEST_F(NavPages, TouchesLeadToTheirPagesAndEdits) {
  using P = _PageInfo_d1;
  const std::vector<Touch> cases = {
      {4, 0, 50, 40, nullptr, 14, 21, [](const P& p) { EXPECT_EQ(p.step, 9); EXPECT_EQ(p.popup_no, 0); },
       "home menu: the Home button's place is the preview icon"},
      {4, 0, 20, 300, nullptr, 37, 27, [](const P& p) { EXPECT_EQ(p.page, 37); }, "hidden service spot"},
      {4, 0, 40, 300, nullptr, 4, 7, [](const P& p) { EXPECT_EQ(p.step, 0); }, "beside the hidden spot"},
      {4, 0, 7, 313, nullptr, 4, 3, nullptr, "corner spot inside the hidden spot does nothing"},
      {4, 0, 250, 60, nullptr, 11, 22,
       [](const P& p) { EXPECT_EQ(p.slot[1].item, 0); EXPECT_EQ(p.slot[1].value, 1); EXPECT_EQ(p.slot[4].value, 0); },
       "clip list, driving clips first"},
      {4, 0, 250, 200, nullptr, 26, 23, nullptr, "setup menu"},
      {4, 0, 400, 60, nullptr, 6, 24, nullptr, "card format menu"},
      {4, 9, 240, 160, [](P& p) { p.popup_bg = 1; p.popup_no = 14; }, 4, 38,
       [](const P& p) { EXPECT_EQ(p.step, 0); EXPECT_EQ(p.popup_no, 0); EXPECT_EQ(p.popup_bg, 0); },
       "one touch clears the popup screen"},
      {6, 0, 300, 150, [](P& p) { p.slot[4].value = 4; }, 6, 22,
       [](const P& p) { EXPECT_EQ(p.slot[4].value, 0); EXPECT_EQ(Cfg_T11_HmMenu_.AutoFormat, 0); },
       "auto-format setting wraps above 4"},
      {6, 0, 300, 250, [](P& p) { p.slot[4].value = 0; }, 6, 32,
       [](const P& p) { EXPECT_EQ(p.slot[4].value, 4); EXPECT_EQ(Cfg_T11_HmMenu_.AutoFormat, 4); },
       "auto-format setting wraps below 0"},
      {6, 0, 100, 150, nullptr, 6, 21, [](const P& p) { EXPECT_EQ(p.step, 1); }, "format question"},
      {6, 1, 150, 260, nullptr, 6, 36,
       [](const P& p) { EXPECT_EQ(p.step, 2); EXPECT_EQ(p.slot[2].value, 1); }, "format confirmed"},
      {6, 0, 50, 40, nullptr, 4, 5, [](const P& p) { EXPECT_EQ(p.step, 5); }, "Home saves the configuration"},
      {7, 0, 100, 100, [](P& p) { p.slot[1].value = 5; p.slot[2].value = 3; p.slot[3].value = 2; }, 7, 21,
       [](const P& p) {
         // In every share row here the three values add up to 10: (5,3,2) with always up becomes
         // (6,3,1), so the extra share comes from the motion share.
         EXPECT_EQ(p.slot[1].value, 6); EXPECT_EQ(p.slot[2].value, 3); EXPECT_EQ(p.slot[3].value, 1);
         // The new shares are also mirrored into the video configuration record, not only into the
         // packet.
         EXPECT_EQ(Cfg_T01_Videos_.ratio_always_idx, 6); EXPECT_EQ(Cfg_T01_Videos_.ratio_motion_idx, 1);
       },
       "shares (5,3,2), always up"},
      {7, 0, 200, 100, [](P& p) { p.slot[1].value = 5; p.slot[2].value = 3; p.slot[3].value = 2; }, 7, 23,
       [](const P& p) { EXPECT_EQ(p.slot[2].value, 4); EXPECT_EQ(p.slot[3].value, 1); }, "(5,3,2) event up"},
      {7, 0, 200, 100, [](P& p) { p.slot[1].value = 5; p.slot[2].value = 4; p.slot[3].value = 1; }, 7, 23,
       [](const P& p) { EXPECT_EQ(p.slot[2].value, 1); EXPECT_EQ(p.slot[3].value, 4); }, "(5,4,1) event up wraps"},
      {7, 0, 350, 200, [](P& p) { p.slot[1].value = 5; p.slot[2].value = 1; p.slot[3].value = 4; }, 7, 26,
       [](const P& p) { EXPECT_EQ(p.slot[2].value, 2); EXPECT_EQ(p.slot[3].value, 3); }, "(5,1,4) motion down"},
      {7, 0, 100, 100, [](P& p) { p.slot[1].value = 8; p.slot[2].value = 1; p.slot[3].value = 1; }, 7, 21,
       [](const P& p) { EXPECT_EQ(p.slot[1].value, 2); EXPECT_EQ(p.slot[2].value, 6); EXPECT_EQ(p.slot[3].value, 2); },
       "(8,1,1) always up wraps to 2"},
      {7, 0, 100, 200, [](P& p) { p.slot[1].value = 8; p.slot[2].value = 1; p.slot[3].value = 1; }, 7, 22,
       [](const P& p) { EXPECT_EQ(p.slot[1].value, 7); EXPECT_EQ(p.slot[2].value, 2); EXPECT_EQ(p.slot[3].value, 1); },
       "(8,1,1) always down"},
      {7, 0, 100, 40, nullptr, 6, 6, nullptr, "Back to the format menu"},
      {14, 4, 420, 50, [](P& p) { p.slot[2].value = 4; }, 14, 22,
       [](const P& p) {
         // State 4 wraps to 1; Wifi_Server_Flag becomes 2 and the configured Wi-Fi state becomes
         // 1.
         EXPECT_EQ(p.slot[2].value, 1); EXPECT_EQ(Wifi_Server_Flag, 2); EXPECT_EQ(Cfg_T04_DefFun_.wifi_state, 1);
       },
       "Wi-Fi state 4 wraps to 1: the off order"},
      {14, 4, 50, 250, [](P& p) { p.slot[4].value = 1; Cfg_T02_Audios_.Language = 1; }, 14, 24,
       [](const P& p) { EXPECT_EQ(p.slot[4].value, 1); EXPECT_EQ(Need_Save_Config, 0); },
       "speed-camera key only for language 0"},
      {14, 4, 50, 250, [](P& p) { p.slot[4].value = 2; }, 14, 24,
       [](const P& p) {
         // Value 2 wraps to 0 and is written both to the configuration record and to the run
         // table, which must agree.
         EXPECT_EQ(p.slot[4].value, 0); EXPECT_EQ(Cfg_T09_On_Gps_.ongps_flag, 0); EXPECT_EQ(v3Cfg_Run_.ongps_flag, 0);
         // A setting change on this key marks the configuration as needing a save; the language-1
         // row expects this flag to stay 0.
         EXPECT_EQ(Need_Save_Config, 1);
       },
       "speed-camera key wraps above 2"},
      {14, 4, 240, 160, [](P& p) { p.slot[5].value = 7; }, 14, 29,
       [](const P& p) {
         // The shared order character changes from the '0' seeded before the touch, which shows
         // that the wrap sent an order; lcd_swap stays 0.
         EXPECT_EQ(p.slot[5].value, 0); EXPECT_EQ(Rchar_shm_s_to_r(), 'E'); EXPECT_EQ(v3Cfg_Run_.lcd_swap, 0);
       },
       "layout 7 wraps to 0 with the wrap order"},
      {14, 4, 240, 160, [](P& p) { p.slot[5].value = 2; LCD_RearCam_check = 0; }, 14, 29,
       [](const P& p) { EXPECT_EQ(p.slot[5].value, 0); EXPECT_EQ(Rchar_shm_s_to_r(), '0'); },
       "no rear camera: layout stays 0, no order"},
      {14, 4, 50, 50, nullptr, 4, 21,
       [](const P& p) { EXPECT_EQ(p.step, 9); EXPECT_EQ(p.popup_no, 14); EXPECT_EQ(p.popup_bg, 1); },
       "home key: settings with the recording-stopped popup"},
      {14, 4, 50, 150, nullptr, 35, 23, [](const P& p) { EXPECT_EQ(p.step, 9); EXPECT_EQ(p.popup_no, 14); },
       "driver-assistance key"},
      {14, 0, 240, 160, nullptr, 14, 39, [](const P& p) { EXPECT_EQ(p.step, 4); }, "plain preview: step 4"},
      {14, 8, 300, 200, [](P& p) { p.popup_no = 30; }, 14, 87,
       [](const P& p) { EXPECT_EQ(p.step, 4); EXPECT_EQ(p.popup_no, 0); }, "dialog right button"},
      {14, 9, 240, 160, nullptr, 14, -1, [](const P& p) { EXPECT_EQ(p.step, 9); }, "popup screen ignores touches"},
      {3, 1, 240, 300, nullptr, 3, 33,
       [](const P& p) { EXPECT_EQ(p.step, 2); EXPECT_EQ(p.slot[2].value, 1); }, "forced format confirmed"},
      {3, 1, 240, 40, [](P& p) { p.slot[2].value = 0; }, 3, 7,
       [](const P& p) { EXPECT_EQ(p.step, 1); EXPECT_EQ(p.slot[2].value, 0); },
       "forced format: above the confirm zone nothing"},
      {3, 0, 300, 260, nullptr, 4, 22, nullptr, "forced format refused"},
      {3, 2, 240, 160, nullptr, 3, 45, [](const P& p) { EXPECT_EQ(p.step, 2); }, "formatting ignores touches"},
      {8, 0, 50, 40, nullptr, 4, 5, [](const P& p) { EXPECT_EQ(p.step, 5); }, "OBD Home saves"},
      {8, 0, 100, 40, nullptr, 26, 6, nullptr, "OBD Back to the setup menu"},
      {9, 0, 100, 40, nullptr, 8, 6, nullptr, "OBD sub-page Back"},
      {5, 0, 100, 40, nullptr, 4, 6, [](const P& p) { EXPECT_EQ(p.step, 0); }, "manual Back"},
      {15, 0, 240, 160, nullptr, 14, 7, nullptr, "event log: inner screen to the preview"},
      {16, 0, 50, 40, nullptr, 16, 5, nullptr, "screensaver: Home does nothing"},
      {13, 0, 240, 160, nullptr, 13, -1, nullptr, "popup page: no areas"},
      {1, 3, 240, 160, [](P& p) { p.popup_no = 5; }, 1, 7,
       [](const P& p) { EXPECT_EQ(p.step, 0); EXPECT_EQ(p.popup_no, 0); }, "start page inner screen"},
  };
  // Earlier rows change PgInfo_All and globals, so every row starts again from freshly initialised
  // packets and default flags.
  for (const Touch& c : cases) {
    SCOPED_TRACE(c.what);
    Init_Value_PageID_All();
    Cfg_T02_Audios_.Language = 0;
    LCD_RearCam_check = 1;
    Need_Save_Config = 0;
    Wifi_Server_Flag = 0;
    Wchar_shm_s_to_r('0');
    _PageInfo_d1 work;
    int pos = 0;
    const int next = touch(c, &work, &pos);
    // The returned page, the packet's page and its next_page must all agree.
    EXPECT_EQ(next, c.want_page);
    EXPECT_EQ(work.page, c.want_page);
    EXPECT_EQ(work.next_page, c.want_page);
    EXPECT_EQ(pos, c.want_pos);
    if (c.check) c.check(work);
  }
}

// Leaving a page must record where the user came from and reset step 0 on both the new page and
// the page that was left.
TEST_F(NavPages, LeavingRecordsTheOriginAndTheNewPageKnowsIt) {
  Init_Value_PageID_All();
  // A nonzero stored step on the target page shows that entering the page resets it to 0 instead
  // of keeping the old value.
  PgInfo_All[26].step = 3;
  const Touch c{4, 2, 250, 200, nullptr, 26, 23, nullptr, ""};
  _PageInfo_d1 work;
  int pos;
  ASSERT_EQ(touch(c, &work, &pos), 26);
  // Origin is the home menu (page 4) at the step given in the row (2).
  EXPECT_EQ(work.from_page, 4);
  EXPECT_EQ(work.from_step, 2);
  EXPECT_EQ(work.step, 0);
  // The handler also writes the home menu's stored packet, not only the copy it was given.
  EXPECT_EQ(PgInfo_All[4].step, 0);
}

// The clock page and the next two pages, 31 and 32, are filled when the time-zone item is touched,
// using the fake clock and the configured zone.
TEST_F(NavPages, TimeZoneFillsTheThreeClockPagesFromLocalTime) {
  // A fixed real-time value makes the expected date, hour and minute checkable.
  clk::fake_set(CLOCK_REALTIME, {1718900000, 0});  // 2024-06-20 16:13:20 UTC
  Cfg_T11_HmMenu_.time_gmt = 28;
  Cfg_T11_HmMenu_.summer_time = 1;
  const Touch c{4, 0, 400, 200, nullptr, 30, 26, nullptr, ""};
  _PageInfo_d1 work;
  int pos;
  ASSERT_EQ(touch(c, &work, &pos), 30);
  // The date fields on page 30: year 2024, month 6, day 20.
  EXPECT_EQ(work.slot[1].value, 2024);
  EXPECT_EQ(work.slot[2].value, 6);
  EXPECT_EQ(work.slot[3].value, 20);
  _PageInfo_d1 t, g;
  // Pages 31 and 32 are not returned, so their packets are read back from the shared packet area
  // at index times kPacketSize.
  Read_from_ShmAddr_Point(Shm_addr_pkt_gui, 31 * kPacketSize, &t, kPacketSize);
  Read_from_ShmAddr_Point(Shm_addr_pkt_gui, 32 * kPacketSize, &g, kPacketSize);
  EXPECT_EQ(t.slot[1].value, 1);  // afternoon
  // The hour is kept in 12-hour form next to the half-day flag: hour 4 with flag 1, minute 13.
  EXPECT_EQ(t.slot[2].value, 4);
  EXPECT_EQ(t.slot[3].value, 13);
  // The zone page copies time_gmt and summer_time as they were set before the touch.
  EXPECT_EQ(g.slot[1].value, 28);
  EXPECT_EQ(g.slot[2].value, 1);
}

// Before the service page is opened, the handler copies the GPS-init flag and the speed-camera
// database date into its packet.
TEST_F(NavPages, HiddenSpotHandsTheServicePageTheSpeedCameraDatabaseDate) {
  Flag_onGps_Init = 1;
  OG_Ver_year = 2021;
  OG_Ver_month = 2;
  OG_Ver_day = 10;
  const Touch c{4, 0, 20, 300, nullptr, 37, 27, nullptr, ""};
  _PageInfo_d1 work;
  int pos;
  ASSERT_EQ(touch(c, &work, &pos), 37);
  // Slot 6 gets Flag_onGps_Init; slots 7 to 9 get year, month and day.
  EXPECT_EQ(work.slot[6].value, 1);
  EXPECT_EQ(work.slot[7].value, 2021);
  EXPECT_EQ(work.slot[8].value, 2);
  EXPECT_EQ(work.slot[9].value, 10);
  // The date globals are cleared so later tests that open the service page do not see this date.
  OG_Ver_year = OG_Ver_month = OG_Ver_day = 0;
}
