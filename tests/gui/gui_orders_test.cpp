// GUI orders from s_to_u, the actions after an accepted touch and the
// 100 ms actions.
#include <array>

#include "clock.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "gui_orders.h"
#include "order_cells.h"
#include "rtc_dev.h"
#include "run_conversion.h"
#include "runtime_fixture.h"

class GuiOrders : public GuiRunTest {
 protected:
  // Language, recording, format flags and the s_to_r byte start at known values. The running
  // record is rebuilt from the run tables so a save finds no difference. TearDown puts the same
  // globals back, plus Start_RunTh_Gui.
  void SetUp() override {
    GuiRunTest::SetUp();
    Cfg_T02_Audios_.Language = 0;
    Record_Type_Def = 0;
    Stop_to_Rec_Flag = 0;
    SdFormat_from_Wifi_Flag = SdFormat_from_Period_Flag = Sd_Format_Gui_Type = 0;
    Wchar_shm_s_to_r('0');
    // The running record as the run tables give it: nothing to save yet.
    Coversion_Run_Table_Value_to_Config_Run(&v3Cfg_Run_);
  }
  void TearDown() override {
    Record_Type_Def = 0;
    Stop_to_Rec_Flag = 0;
    SdFormat_from_Wifi_Flag = SdFormat_from_Period_Flag = Sd_Format_Gui_Type = 0;
    Start_RunTh_Gui = 0;
    GuiRunTest::TearDown();
  }

  // Writes an 8-byte order at the head of s_to_u, zero-padded. As the tests use it, bytes 0..3 are
  // the marks 1,2,3,4, then come page, step, item and value.
  static void order(std::initializer_list<int> bytes) {
    unsigned char b[8] = {};
    int i = 0;
    for (int v : bytes) b[i++] = static_cast<unsigned char>(v);
    Write_to_ShmAddr_Point(Shm_addr_s_to_u, 0, b, sizeof b);
  }
  static std::vector<int> s_to_u_head() {
    unsigned char b[8];
    Read_from_ShmAddr_Point(Shm_addr_s_to_u, 0, b, sizeof b);
    return std::vector<int>(b, b + 8);
  }
  // The page on screen after an accepted touch, then its after-touch actions.
  int after_touch(int page, int step, _CONFIG_CHECK_REBOOT* chk) {
    PgInfo_All[page].step = static_cast<int8_t>(step);
    PgInfo_Start = PgInfo_All[page];
    return Check_Touch_Order_for__Page_ID(&PgInfo_Start, chk);
  }
  // One tap at a screen position through the touch samples and the
  // release check, as the main loop sees it.
  void tap(int x, int y) {
    {
      std::lock_guard<std::mutex> g(TsPos_Lock);
      TsPos_Last.fx = TsPos_Last.fy = 1.0f;
      TsPos_Last.dx = TsPos_Last.dy = 0;
    }
    // Two samples 30 ms apart, with 500 as the third argument, then 60 ms more before the release
    // check sees the finger gone.
    Gui_Touch_Take_Sample(x, y, 500);
    clk::fake_advance_us(30000);
    Gui_Touch_Take_Sample(x, y, 500);
    clk::fake_advance_us(60000);
    chk_ = {};
    Check_Touch_Down_Up_State(&PgInfo_Start, &chk_);
  }
  _CONFIG_CHECK_REBOOT chk_{};
};

// The order for page 30 must copy step, item and value into the packet head and into slot[step],
// and the language into slot 0. It must clear bytes 0..7 and keep every other stored field.
TEST_F(GuiOrders, OrderShowsItsStoredPageWithItsFieldsAndTheLanguage) {
  Cfg_T02_Audios_.Language = 2;
  on_screen(PID_Preview, 4);
  PgInfo_All[30].slot[7].value = 99;
  PgInfo_All[30].next_page = 12;
  order({1, 2, 3, 4, 30, 2, 5, 7});
  EXPECT_EQ(Check_Order_from_shmem(&PgInfo_Start), 30);
  const _PageInfo_d1 want = PgInfo_All[30];
  EXPECT_EQ(want.page, 30);
  EXPECT_EQ(want.next_page, 0);  // bytes 0..7 cleared
  EXPECT_EQ(want.step, 2);
  EXPECT_EQ(want.item, 5);
  EXPECT_EQ(want.value, 7);
  EXPECT_EQ(want.slot[2].item, 5);
  EXPECT_EQ(want.slot[2].value, 7);
  EXPECT_EQ(want.slot[0].value, 2);
  EXPECT_EQ(want.slot[7].value, 99);  // the stored packet keeps the rest
  // The page on screen and the dispatcher's copies are the stored packet.
  for (const _PageInfo_d1* p : {&PgInfo_Start, &Last__pgInfo, &TsExt_pgInfo})
    EXPECT_EQ(memcmp(p, &want, sizeof want), 0);
  EXPECT_EQ(s_to_u().page, 30);
  EXPECT_EQ(s_to_u_head(), std::vector<int>(8, 0));  // publishing erased the order
  EXPECT_TRUE(take_request());
  // Taken once: the next poll finds no order.
  EXPECT_EQ(Check_Order_from_shmem(&PgInfo_Start), 30);
  EXPECT_FALSE(take_request());
}

// Pages opened by orders, then touched through the release check: the
// handler edits the page the screen shows, so the other fields of the
// page survive into the saved record or the clock command.
TEST_F(GuiOrders, TouchesOnAnOrderedPageEditWhatThePageShows) {
  constexpr int kSet[2] = {395, 220}, kYes[2] = {150, 200};
  constexpr int kMicPlus[2] = {80, 150}, kHome[2] = {40, 40};
  struct Case {
    const char* name;
    std::vector<std::vector<int>> orders;
    std::vector<std::array<int, 2>> taps;
    std::string clock_line;  // the date command expected, "" for none
    int rtc_hour;            // hour given to the hardware clock, -1 for none
    bool audio_saved;        // the microphone level rose, the rest kept
  };
  // The fake clock reads 22:57:54. The time order sets the minutes to 7 and keeps hour 22, so the
  // line is "date -s 2207.00". The date orders set month 5 and day 7 with year and time from the
  // clock. The zone order moves 28 to 27 with summer kept, so the hardware clock gets 22 - 1 = 21.
  const std::vector<Case> cases = {
      {"audio", {{19, 0, 0, 0}}, {{kMicPlus[0], kMicPlus[1]}, {kHome[0], kHome[1]}}, "", -1, true},
      {"time", {{31, 3, 0, 7}}, {{kSet[0], kSet[1]}, {kYes[0], kYes[1]}}, "date -s 2207.00", -1, false},
      {"date",
       {{30, 2, 0, 5}, {30, 3, 0, 7}},
       {{kSet[0], kSet[1]}, {kYes[0], kYes[1]}},
       "date -s 202405072257.54",
       -1,
       false},
      // +9:00 to +8:00 with summer time kept on: one hour back.
      {"zone", {{32, 1, 0, 27}}, {{kSet[0], kSet[1]}, {kYes[0], kYes[1]}}, "", 21, false},
  };
  board::FakeRtc rtc;
  board::set_rtc(&rtc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed real-time clock makes the expected date lines and hardware clock hour exact.
    clk::fake_set(CLOCK_REALTIME, {1709852274, 0});  // 2024-03-07 22:57:54
    Cfg_T02_Audios_.aud_input_vol = 0;
    Cfg_T02_Audios_.aud_output_vol = 2;
    Cfg_T02_Audios_.Language = 0;
    Cfg_T02_Audios_.alarm_ontime_flag = 1;
    Cfg_T11_HmMenu_.time_gmt = 28;
    Cfg_T11_HmMenu_.summer_time = 1;
    Coversion_Run_Table_Value_to_Config_Run(&v3Cfg_Run_);
    v3Cfg_Temp = v3Cfg_Run_;
    // Rebuilds every stored packet so edits from the previous case do not carry over.
    Init_Value_PageID_All();
    on_screen(PID_Preview, 4);
    for (const std::vector<int>& o : c.orders) {
      order({1, 2, 3, 4, o[0], o[1], o[2], o[3]});
      ASSERT_EQ(Check_Order_from_shmem(&PgInfo_Start), o[0]);
    }
    // The journal is cleared after the orders, so only the taps' commands are read.
    runner::clear_journal();
    rtc.times.clear();
    for (const std::array<int, 2>& t : c.taps) tap(t[0], t[1]);
    std::string date_line;
    // Keeps the last line starting with "date -s"; it stays "" if none appears.
    for (const std::string& l : runner::journal())
      if (l.rfind("date -s", 0) == 0) date_line = l;
    EXPECT_EQ(date_line, c.clock_line);
    if (c.rtc_hour >= 0) {
      ASSERT_EQ(rtc.times.size(), 1u);
      EXPECT_EQ(rtc.times[0].hour, c.rtc_hour);
      EXPECT_EQ(rtc.times[0].min, 57);
    } else {
      EXPECT_TRUE(rtc.times.empty());
    }
    // Mic plus raises the input level from 0 to 1, and home saves. The saved record must keep
    // output 2, language 0 and the alarm flag 1.
    if (c.audio_saved) {
      EXPECT_EQ(PgInfo_Start.page, PID_HomeMenu);
      EXPECT_TRUE(tree()->exists("/data/runs/config.bin"));
      EXPECT_EQ(v3Cfg_Run_.aud_input_vol, 1);
      EXPECT_EQ(v3Cfg_Run_.aud_output_vol, 2);
      EXPECT_EQ(v3Cfg_Run_.Language, 0);
      EXPECT_EQ(v3Cfg_Run_.alarm_ontime_flag, 1);
    }
  }
  board::set_rtc(nullptr);
}

// The popup order must leave the screen packet unchanged and show popup 27 on the stored preview
// packet. With item 50, it survives 50 ticks of 100 ms and clears on the 51st.
TEST_F(GuiOrders, PopupOrderShowsATimedPopupOnThePreviewAndLeavesTheScreen) {
  on_screen(PID_Preview, 0);
  const _PageInfo_d1 before = PgInfo_Start;
  order({1, 2, 3, 4, 13, 0, 50, 27});
  EXPECT_EQ(Check_Order_from_shmem(&PgInfo_Start), 13);
  EXPECT_EQ(memcmp(&PgInfo_Start, &before, sizeof before), 0);
  EXPECT_EQ(PgInfo_All[PID_Preview].popup_no, 27);
  EXPECT_EQ(s_to_u().popup_no, 27);
  EXPECT_TRUE(take_request());
  for (int i = 0; i < 50; ++i) Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start);
  EXPECT_EQ(PgInfo_All[PID_Preview].popup_no, 27);
  Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start);
  EXPECT_EQ(PgInfo_All[PID_Preview].popup_no, 0);
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
}

// A wrong mark (5 in byte 3) must leave the order in place. A marked order with page 44, 0 or
// 0xfd, or with step 10 or 0xff, must be erased. None may change the screen or stored page 30 or
// make a request.
TEST_F(GuiOrders, OrdersWithoutMarksOrOutsideThePagesAndSlotsDoNothing) {
  struct Case {
    std::vector<int> bytes;
    bool erased;  // a marked but refused order is erased
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 5, 30, 2, 5, 7}, false},  {{1, 2, 3, 4, 44, 0, 1, 1}, true},  {{1, 2, 3, 4, 0, 0, 1, 1}, true},
      {{1, 2, 3, 4, 0xfd, 0, 1, 1}, true}, {{1, 2, 3, 4, 30, 10, 1, 1}, true}, {{1, 2, 3, 4, 30, 0xff, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    on_screen(PID_Preview, 0);
    const _PageInfo_d1 screen = PgInfo_Start;
    const _PageInfo_d1 stored30 = PgInfo_All[30];
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(c.bytes[i]);
    Write_to_ShmAddr_Point(Shm_addr_s_to_u, 0, b, sizeof b);
    EXPECT_EQ(Check_Order_from_shmem(&PgInfo_Start), PID_Preview);
    EXPECT_EQ(memcmp(&PgInfo_Start, &screen, sizeof screen), 0);
    EXPECT_EQ(memcmp(&PgInfo_All[30], &stored30, sizeof stored30), 0);
    EXPECT_FALSE(take_request());
    if (c.erased) EXPECT_EQ(s_to_u_head(), std::vector<int>(8, 0));
    else EXPECT_EQ(s_to_u_head(), c.bytes);
  }
}

// A save at step 5 with no difference must raise no flag, show no popup, run no painter and write
// no file. It still republishes the home page.
TEST_F(GuiOrders, ConfigurationSaveWithoutChangesSavesNothing) {
  const int painter_before = painter_runs();
  after_touch(PID_HomeMenu, 5, &chk_);
  EXPECT_EQ(chk_.change + chk_.record + chk_.reboot + chk_.format, 0);
  EXPECT_EQ(PgInfo_All[PID_HomeMenu].popup_no, 0);
  EXPECT_EQ(painter_runs(), painter_before);
  EXPECT_FALSE(tree()->exists("/data/runs/config.bin"));
  EXPECT_EQ(s_to_u().page, PID_HomeMenu);
  EXPECT_TRUE(take_request());
}

TEST_F(GuiOrders, ConfigurationSaveNeedingARebootShowsSavedThenRebootAndEndsTouch) {
  Start_RunTh_Gui = 1;
  // Flipping the zone between 28 and 27 makes the run tables differ from the running record in a
  // field that needs a reboot.
  Cfg_T11_HmMenu_.time_gmt = Cfg_T11_HmMenu_.time_gmt == 28 ? 27 : 28;
  after_touch(PID_HomeMenu, 5, &chk_);
  EXPECT_GT(chk_.reboot, 0);
  EXPECT_EQ(chk_.format, 0);
  EXPECT_EQ(Start_RunTh_Gui.load(), 0);
  // The painter runs once for popup 25. The stored and published popup must end as 22 on
  // background 1, and the GUI run flag must drop to 0.
  EXPECT_EQ(painter_runs(), 1);  // popup 25 at once
  EXPECT_EQ(PgInfo_All[PID_HomeMenu].popup_no, 22);
  EXPECT_EQ(PgInfo_All[PID_HomeMenu].popup_bg, 1);
  EXPECT_EQ(s_to_u().popup_no, 22);
  EXPECT_EQ(v3Cfg_Run_.time_gmt, Cfg_T11_HmMenu_.time_gmt);
  EXPECT_TRUE(tree()->exists("/data/runs/config.bin"));
}

TEST_F(GuiOrders, EnteringAndLeavingTheSettingsStopsAndRestartsRecording) {
  // The working copy is zeroed so the test can see that entering the settings copies the running
  // record into it.
  v3Cfg_Temp = {};
  PgInfo_All[PID_HomeMenu].popup_no = 14;
  after_touch(PID_HomeMenu, 9, &chk_);
  EXPECT_EQ(memcmp(&v3Cfg_Temp, &v3Cfg_Run_, sizeof v3Cfg_Temp), 0);
  EXPECT_EQ(chk_.rec_stop_req, 1);
  EXPECT_EQ(chk_.rec_start_req, 0);
  EXPECT_EQ(Gui_RecLed_Off_Flag, 1);
  EXPECT_EQ(PopUp_Info.no, 14);
  EXPECT_EQ(PopUp_Info.limit, 14);

  chk_ = {};
  Stop_to_Rec_Flag = 1;
  // With Stop_to_Rec_Flag set, leaving for the preview must not restart recording, show a popup or
  // run the painter.
  after_touch(PID_Preview, 9, &chk_);
  EXPECT_EQ(chk_.rec_start_req, 0);
  EXPECT_EQ(PgInfo_All[PID_Preview].popup_no, 0);
  EXPECT_EQ(painter_runs(), 0);

  Stop_to_Rec_Flag = 0;
  // Without the flag, recording restarts and popup 13 is shown with limit 9, painted once.
  after_touch(PID_Preview, 9, &chk_);
  EXPECT_EQ(chk_.rec_start_req, 1);
  EXPECT_EQ(chk_.rec_stop_req, 0);
  EXPECT_EQ(PgInfo_All[PID_Preview].popup_no, 13);
  EXPECT_EQ(PopUp_Info.limit, 9);
  EXPECT_EQ(painter_runs(), 1);
}

// A preview touch at step 0 must go to step 4, set pid_100 to 100, clear slot 8's value and
// republish.
TEST_F(GuiOrders, OtherPreviewTouchesReturnToStep4AndClearTheSpeedCameraFields) {
  PgInfo_All[PID_Preview].slot[8].value = 350;
  Gtimer_100ms.pid_100 = 3;
  after_touch(PID_Preview, 0, &chk_);
  EXPECT_EQ(PgInfo_Start.step, 4);
  EXPECT_EQ(Gtimer_100ms.pid_100, 100);
  EXPECT_EQ(PgInfo_Start.slot[8].value, 0);
  EXPECT_TRUE(take_request());
}

// A confirmed forced format (slot 2 = 1) must request a format with type 3. A declined menu format
// must request none, set type 6, clear the wifi flag and turn period flag 2 into 4.
TEST_F(GuiOrders, FormatScreensRequestTheFormatOnlyWhenConfirmed) {
  PgInfo_All[PID_ForcedFormat].slot[2].value = 1;
  after_touch(PID_ForcedFormat, 2, &chk_);
  EXPECT_EQ(chk_.format, 1);
  EXPECT_EQ(Sd_Format_Gui_Type, 3);

  chk_ = {};
  SdFormat_from_Wifi_Flag = 1;
  SdFormat_from_Period_Flag = 2;
  PgInfo_All[PID_MenuFormat].slot[2].value = 0;
  after_touch(PID_MenuFormat, 0, &chk_);
  EXPECT_EQ(chk_.format, 0);
  EXPECT_EQ(Sd_Format_Gui_Type, 6);
  EXPECT_EQ(SdFormat_from_Wifi_Flag, 0);
  EXPECT_EQ(SdFormat_from_Period_Flag, 4);
}

// Choosing a clip must write '1' to s_to_r, start the stop countdown at 7 and clear the choice. On
// the player, a running clip (state 1) must be killed, clip 12 from slot 5 started with the bar at
// 60, and slot 2 cleared.
TEST_F(GuiOrders, ClipListStopsARunningPlayerAndThePlayerStartsTheChosenClip) {
  PgInfo_All[PID_PlayList].slot[5].item = 1;
  after_touch(PID_PlayList, 0, &chk_);
  EXPECT_EQ(Rchar_shm_s_to_r(), '1');
  EXPECT_EQ(Gtimer_100ms.vod_stop, 7);
  EXPECT_EQ(PgInfo_All[PID_PlayList].slot[5].item, 0);

  Vod_Play_State = 1;
  PgInfo_All[PID_Player].slot[5].value = 12;
  PgInfo_All[PID_Player].slot[2].value = 30;
  after_touch(PID_Player, 0, &chk_);
  EXPECT_EQ(count_commands("killall clip_player"), 1);
  EXPECT_EQ(Vod_Play_Flag, 1);
  EXPECT_EQ(Vod_Play_Number, 12);
  EXPECT_EQ(Vod_Play_State, 0);
  EXPECT_EQ(V_Play_Run_State, 1);
  EXPECT_EQ(Gtimer_100ms.vod_bar, 60);
  EXPECT_EQ(PgInfo_All[PID_Player].slot[2].value, 0);
  EXPECT_EQ(painter_runs(), 1);

  // At step 2 with slot 2 cleared, only the bar timer is zeroed and no further kill is run.
  after_touch(PID_Player, 2, &chk_);  // no clip chosen: only the bar
  EXPECT_EQ(Gtimer_100ms.vod_bar, 0);
  EXPECT_EQ(count_commands("killall clip_player"), 1);
}

TEST_F(GuiOrders, VolumeAndBacklightChangesApplyAndClearTheirFlags) {
  Audio_Out_Change = Mic_Input_Change = 1;
  // Each applied change must clear its own flag: audio and microphone on the audio page, backlight
  // on the LCD page.
  after_touch(PID_SetupAudio, 0, &chk_);
  EXPECT_EQ(Audio_Out_Change, 0);
  EXPECT_EQ(Mic_Input_Change, 0);
  Lcd_Br_Change = 1;
  after_touch(PID_SetupLCD, 0, &chk_);
  EXPECT_EQ(Lcd_Br_Change, 0);
}

// The bar timer 2 hides the bar on its second tick, setting step 2 on both the stored and screen
// packets. The stop timer 7 must run no kill in six ticks and kill on the seventh, resetting the
// run state.
TEST_F(GuiOrders, PlayerCountdownsHideTheBarAndKillThePlayer) {
  on_screen(PID_Player, 0);
  V_Play_Run_State = 2;
  Gtimer_100ms.vod_bar = 2;
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(PgInfo_All[PID_Player].step, 0);
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(PgInfo_All[PID_Player].step, 2);
  EXPECT_EQ(PgInfo_Start.step, 2);

  Gtimer_100ms.vod_stop = 7;
  for (int i = 0; i < 6; ++i) Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(count_commands("killall clip_player"), 0);
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(count_commands("killall clip_player"), 1);
  EXPECT_EQ(V_Play_Run_State, 0);
}

// While recording, the vodp_out return is held at 1 and the page stays. Once recording stops, it
// goes home and republishes. Then home_out 2 returns to the preview on its second tick with a
// recording start and popup 13.
TEST_F(GuiOrders, IdleReturnsLeaveSettingsOnlyWhenNotRecordingAndRestartRecording) {
  on_screen(PID_SetupMain, 0);
  Record_Type_Def = 1;
  Gtimer_100ms.vodp_out = 1;
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(PgInfo_Start.page, PID_SetupMain);
  EXPECT_EQ(Gtimer_100ms.vodp_out, 1);

  Record_Type_Def = 0;
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(PgInfo_Start.page, PID_HomeMenu);
  EXPECT_EQ(TsExt_pgInfo.page, PID_HomeMenu);
  EXPECT_EQ(s_to_u().page, PID_HomeMenu);

  chk_ = {};
  Gtimer_100ms.home_out = 2;
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(PgInfo_Start.page, PID_HomeMenu);
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
  EXPECT_EQ(chk_.rec_start_req, 1);
  EXPECT_EQ(PgInfo_All[PID_Preview].popup_no, 13);
}

// Request 2 while not recording must open calibration at step 1 and clear the request. It must
// write the x calibration file or run its echo command.
TEST_F(GuiOrders, CalibrationRequestOpensTheCalibrationPageOrStopsRecordingFirst) {
  on_screen(PID_Preview, 0);
  E_TsCal_Start = 2;
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(E_TsCal_Start, 0);
  EXPECT_EQ(PgInfo_Start.page, PID_SetupLCD_Cal);
  EXPECT_EQ(PgInfo_Start.step, 1);
  EXPECT_TRUE(tree()->exists("/data/etc/tscal_x") || count_commands("echo 1270 > /data/etc/tscal_x") == 1);

  on_screen(PID_Preview, 0);
  // While recording, request 1 must go home with popup 14 and stop recording. It queues a page
  // change to calibration at step 0 with limit 14.
  Record_Type_Def = 1;
  E_TsCal_Start = 1;
  Gui_Timer_100ms_Function(&PgInfo_Start, &chk_);
  EXPECT_EQ(PgInfo_Start.page, PID_HomeMenu);
  EXPECT_EQ(PgInfo_Start.popup_no, 14);
  EXPECT_EQ(chk_.rec_stop_req, 1);
  EXPECT_EQ(Page_Change.no, 1);
  EXPECT_EQ(Page_Change.p_new, PID_SetupLCD_Cal);
  EXPECT_EQ(Page_Change.s_new, 0);
  EXPECT_EQ(Page_Change.limit, 14);
}
