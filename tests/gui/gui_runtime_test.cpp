// The run time: publishing forms, start pages, the preview refresh and
// screen saver, the preview countdown, heat protection and the delayed
// backlight orders.
#include "runtime_fixture.h"

#include "clock.h"

namespace {

// Adds a one-second helper and a zeroed GPS record for the 50 ms timer.
class GuiRunTime : public GuiRunTest {
 protected:
  // One second of 50 ms ticks on the page on screen, then the clock moves on.
  void second(Gps_PsData* gps) {
    // Twenty 50 ms ticks make one second. The fake clock moves only after them, so each call of
    // second() gives the timer exactly one new wall-clock second.
    for (int i = 0; i < 20; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, gps);
    clk::fake_advance_us(1000000);
  }
  Gps_PsData gps_{};
};

// The memcpy form copies the table entry into the caller with the language (2) in slot 0, then
// publishes it into Last__pgInfo and TsExt_pgInfo. It posts a request and does not run the
// painter.
TEST_F(GuiRunTime, EachPublishingFormCopiesThePacketAndRequestsOrRunsThePainter) {
  Cfg_T02_Audios_.Language = 2;
  _PageInfo_d1 caller{};

  Gui_Image_Order__with_PageInfo_memcpy(PID_SetupMain, &caller);
  EXPECT_EQ(memcmp(&caller, &PgInfo_All[PID_SetupMain], kPacketSize), 0);
  EXPECT_EQ(caller.slot[0].value, 2);
  _PageInfo_d1 pub = s_to_u();
  EXPECT_EQ(memcmp(&pub, &caller, kPacketSize), 0);
  EXPECT_EQ(memcmp(&Last__pgInfo, &caller, kPacketSize), 0);
  EXPECT_EQ(memcmp(&TsExt_pgInfo, &caller, kPacketSize), 0);
  EXPECT_TRUE(take_request());
  EXPECT_EQ(painter_runs(), 0);

  // The system form returns 0, runs the painter process directly (one page_painter command in the
  // journal) and posts no request.
  EXPECT_EQ(Gui_Image_Order__with_PageInfo_system(PID_SetupAudio, &caller), 0);
  EXPECT_EQ(caller.page, PID_SetupAudio);
  EXPECT_EQ(s_to_u().page, PID_SetupAudio);
  EXPECT_FALSE(take_request());
  EXPECT_EQ(runner::journal(), std::vector<std::string>{"/system/bin/page_painter"});

  // The PageID_Step form sets PgInfo_Start's page and step and publishes them, also into
  // TsExt_pgInfo.
  Gui_Image_Order__with_PageID_Step(PID_MenuFormat, 2);
  EXPECT_EQ(PgInfo_Start.page, PID_MenuFormat);
  EXPECT_EQ(PgInfo_Start.step, 2);
  EXPECT_EQ(s_to_u().step, 2);
  EXPECT_EQ(TsExt_pgInfo.page, PID_MenuFormat);

  Gui_Image_Order__PageId_with_PopUp(PID_HomeMenu, 1, 2, 25);
  pub = s_to_u();
  EXPECT_EQ(pub.page, PID_HomeMenu);
  EXPECT_EQ(pub.step, 1);
  EXPECT_EQ(pub.popup_bg, 2);
  EXPECT_EQ(pub.popup_no, 25);
  EXPECT_EQ(memcmp(&PgInfo_Start, &pub, kPacketSize), 0);
  // Two requests before the worker's pass: one drawing, of the later page.
  EXPECT_TRUE(take_request());
  EXPECT_FALSE(take_request());
  EXPECT_EQ(painter_runs(), 1);
}

// Indexes 0, 40 and -1 are refused. The memcpy and PageID_Step forms do nothing, the system form
// returns -1, each refusal prints a line naming the index, and nothing is published, requested or
// painted.
TEST_F(GuiRunTime, PageIndexOutsideThePagesIsRefusedWithOneLine) {
  _PageInfo_d1 caller{};
  for (int bad : {0, 40, -1}) {
    testing::internal::CaptureStdout();
    Gui_Image_Order__with_PageInfo_memcpy(bad, &caller);
    Gui_Image_Order__with_PageID_Step(bad, 1);
    EXPECT_EQ(Gui_Image_Order__with_PageInfo_system(bad, &caller), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("page index " + std::to_string(bad) + " out of range"), std::string::npos) << out;
  }
  EXPECT_EQ(s_to_u().page, 0);
  EXPECT_EQ(PgInfo_Start.page, 0);
  EXPECT_FALSE(take_request());
  EXPECT_EQ(painter_runs(), 0);
}

// Each field is first set to another value, so the test sees Init actually reset it. Init also
// returns 0 and clears the start flag.
TEST_F(GuiRunTime, InitSetsTheStartValues) {
  Vod_Play_Number = 3;
  Lcd_BkPwr_Order = 2;
  Gtimer_100ms.pid_100 = 7;
  Lcd_Br_Change = 1;
  Start_RunTh_Gui = 1;
  EXPECT_EQ(Init_Value_kr220_gui(), 0);
  EXPECT_EQ(Start_RunTh_Gui.load(), 0);
  EXPECT_EQ(Vod_Play_Number, -1);
  EXPECT_EQ(Lcd_BkPwr_Order, 0);
  EXPECT_EQ(Lcd_BkPwr_Timer, 1);
  EXPECT_EQ(Flag_onGps_Init, -1);
  EXPECT_EQ(Gtimer_100ms.pid_100, 100);
  EXPECT_EQ(Lcd_Br_Change, 0);
}

// The first rule begins just after the first space of the output. The four packet sizes (100, 104,
// 96, 84) follow, and a second rule ending in a newline appears later.
TEST_F(GuiRunTime, InfoPrintsThePacketSizesBetweenTwoRules) {
  testing::internal::CaptureStdout();
  Printf_Info__Gui();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string rule(53, '=');
  EXPECT_EQ(out.find(rule), out.find(" ") + 1);
  for (const char* line : {"0001_packet_size__PageInfo_d1     =100\n", "0002_packet_size__Touch_Cal       =104\n",
                           "0003_packet_size__Touch_Get_Data\t=96\n", "0004_packet_size__Gui_PopUp_Noti\t=84\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  EXPECT_NE(out.rfind(rule + "\n"), out.find(rule));
}

// With autopoweroff 2 and a 30 s wait, thirty seconds on the preview raise Lcd_Off_Count to 30
// without leaving the page. Five ticks of the 31st second switch to the screen saver, set
// GetTime_flag, reset the count and publish 1 and 2 in slots 1 and 2, matching lcd_screensaver and
// osd_option.
TEST_F(GuiRunTime, ScreenSaverStartsAtThe31stNewSecondWithWait30) {
  Cfg_T03_TuLcds_.lcd_autopoweroff = 2;
  Cfg_V03_TuLcds_.lcds_wait_sec = 30;
  Cfg_T03_TuLcds_.lcd_screensaver = 1;
  Cfg_T03_TuLcds_.osd_option = 2;
  on_screen(PID_Preview);
  for (int s = 1; s <= 30; ++s) second(&gps_);
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
  EXPECT_EQ(Lcd_Off_Count, 30);
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_EQ(PgInfo_Start.page, PID_Screensaver);
  EXPECT_EQ(GetTime_flag, 1);
  EXPECT_EQ(Lcd_Off_Count, 0);
  EXPECT_EQ(s_to_u().slot[1].value, 1);
  EXPECT_EQ(s_to_u().slot[2].value, 2);
}

// With autopoweroff 0 the count never moves: after 200 seconds the page is unchanged and
// Lcd_Off_Count is still 0.
TEST_F(GuiRunTime, ScreenSaverNeverStartsWithAutoPowerOffZero) {
  Cfg_T03_TuLcds_.lcd_autopoweroff = 0;
  Cfg_V03_TuLcds_.lcds_wait_sec = 0;
  on_screen(PID_Preview);
  for (int s = 0; s < 200; ++s) second(&gps_);
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
  EXPECT_EQ(Lcd_Off_Count, 0);
}

// The fake clock is not advanced in this test. The third batch redraws only because dispSpeed
// moved from 40 to 41 against Disp_fspeed_Old, which then takes the new speed.
TEST_F(GuiRunTime, PreviewRedrawsForANewSpeedWithinTheSecondOnly) {
  on_screen(PID_Preview);
  gps_.dispSpeed = 40.0f;
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_TRUE(take_request());  // a new second
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_FALSE(take_request());  // same second, same speed
  gps_.dispSpeed = 41.0f;
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_TRUE(take_request());
  EXPECT_EQ(Disp_fspeed_Old, 41.0f);
}

// The refresh fills slot 4 from Flag_onGps_Init (-1), slot 5 from lcd_swap (3) and slot 1 from
// aud_input_vol (2).
TEST_F(GuiRunTime, PreviewRefreshTakesTheRunningValues) {
  Flag_onGps_Init = -1;
  Cfg_T03_TuLcds_.lcd_swap = 3;
  Cfg_T02_Audios_.aud_input_vol = 2;
  PgInfo_All[PID_Preview].slot[7].item = 4;
  PgInfo_All[PID_Preview].slot[7].value = 9;
  on_screen(PID_Preview);
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  const _PageInfo_d1 pub = s_to_u();
  EXPECT_EQ(pub.slot[4].value, -1);
  EXPECT_EQ(pub.slot[5].value, 3);
  EXPECT_EQ(pub.slot[1].value, 2);
  EXPECT_EQ(pub.slot[7].item, 4);  // the speed-camera slots are left as they are
  EXPECT_EQ(pub.slot[7].value, 9);
}

// temp_state 1 keeps the preview tick from switching the backlight on. With 0, one tick sets
// backlight_on to 1, and no off command is ever run.
TEST_F(GuiRunTime, PreviewSwitchesTheBacklightOnUnlessTheDisplayIsOffForHeat) {
  on_screen(PID_Preview);
  Cfg_V03_TuLcds_.backlight_on = 0;
  Cfg_V03_TuLcds_.temp_state = 1;
  Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_EQ(Cfg_V03_TuLcds_.backlight_on, 0);
  Cfg_V03_TuLcds_.temp_state = 0;
  Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_EQ(Cfg_V03_TuLcds_.backlight_on, 1);
  EXPECT_EQ(backlight_offs(), 0);
}

// On the preview at step 4, each call counts pid_100 down from 100. Calls 1-99 leave step 4 and
// post nothing; the 100th returns to step 0, publishes it and posts a request.
TEST_F(GuiRunTime, PreviewCountdownReturnsStep4ToStep0After100Calls) {
  on_screen(PID_Preview, 4);
  Gtimer_100ms.pid_100 = 100;
  for (int i = 1; i < 100; ++i) Gui_Timer_100ms__Check_Preview_Step_Change(&PgInfo_Start);
  EXPECT_EQ(PgInfo_Start.step, 4);
  EXPECT_FALSE(take_request());
  Gui_Timer_100ms__Check_Preview_Step_Change(&PgInfo_Start);
  EXPECT_EQ(PgInfo_Start.step, 0);
  EXPECT_EQ(s_to_u().step, 0);
  EXPECT_TRUE(take_request());

  struct Case {
    int page, step;
  };
  // The countdown runs only for the preview at step 4. At step 0, at step 5, or on the home menu
  // at step 4, 150 calls leave pid_100 at 100 and the step unchanged.
  for (Case c : {Case{PID_Preview, 0}, Case{PID_Preview, 5}, Case{PID_HomeMenu, 4}}) {
    on_screen(c.page, c.step);
    Gtimer_100ms.pid_100 = 100;
    for (int i = 0; i < 150; ++i) Gui_Timer_100ms__Check_Preview_Step_Change(&PgInfo_Start);
    EXPECT_EQ(Gtimer_100ms.pid_100, 100) << c.page << ":" << c.step;
    EXPECT_EQ(PgInfo_Start.step, c.step);
  }
}

// Each call is one second's reading. 120 readings of 850 are not enough; the 121st enters heat
// state, showing the display-off page with popup 17 on background 1 (limit 38) and ordering the
// backlight off (order 2).
TEST_F(GuiRunTime, HeatAbove849For121SecondsSwitchesTheDisplayOff) {
  on_screen(PID_Preview);
  for (int s = 0; s < 120; ++s) Check_Lcd_Off_High_Temp_Process(850);
  EXPECT_EQ(Lcd_HighTemp_State, 0);
  Check_Lcd_Off_High_Temp_Process(850);
  EXPECT_EQ(Lcd_HighTemp_State, 1);
  EXPECT_EQ(Cfg_V03_TuLcds_.temp_state, 1);
  EXPECT_EQ(PgInfo_Start.page, PID_LcdOff);
  EXPECT_EQ(PgInfo_Start.popup_no, 17);
  EXPECT_EQ(PgInfo_Start.popup_bg, 1);
  EXPECT_EQ(PopUp_Info.limit, 38);
  EXPECT_EQ(Lcd_BkPwr_Order, 2);
  // The backlight goes off 3.4 s later.
  for (int i = 1; i < 34; ++i) Lcd_Backlight_On_Off_Delay_Timer();
  // Calls 1 to 33 leave the backlight alone; the 34th runs the off command once and clears the
  // order.
  EXPECT_EQ(backlight_offs(), 0);
  Lcd_Backlight_On_Off_Delay_Timer();
  EXPECT_EQ(backlight_offs(), 1);
  EXPECT_EQ(Lcd_BkPwr_Order, 0);

  // Cooling: 829 or less for more than 120 s, a warm second restarts the count.
  for (int s = 0; s < 120; ++s) Check_Lcd_Off_High_Temp_Process(829);
  // 830 is above the 829 cooling limit and restarts the cool count. The following 120 readings of
  // 800 still leave heat state, and the 121st ends it.
  Check_Lcd_Off_High_Temp_Process(830);
  for (int s = 0; s < 120; ++s) Check_Lcd_Off_High_Temp_Process(800);
  EXPECT_EQ(Lcd_HighTemp_State, 1);
  Check_Lcd_Off_High_Temp_Process(800);
  EXPECT_EQ(Lcd_HighTemp_State, 0);
  EXPECT_EQ(Cfg_V03_TuLcds_.temp_state, 0);
  // Leaving heat returns to the preview with popup 18 and orders the backlight on (order 1) with
  // timer 34.
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
  EXPECT_EQ(PgInfo_Start.popup_no, 18);
  EXPECT_EQ(Lcd_BkPwr_Order, 1);
  EXPECT_EQ(Lcd_BkPwr_Timer, 34);
}

// Hot readings must be consecutive: one reading of 849 among runs of 900 restarts the count, so
// 121 new hot readings are needed.
TEST_F(GuiRunTime, OneCoolSecondRestartsTheHeatCount) {
  on_screen(PID_Preview);
  for (int s = 0; s < 120; ++s) Check_Lcd_Off_High_Temp_Process(900);
  Check_Lcd_Off_High_Temp_Process(849);
  for (int s = 0; s < 120; ++s) Check_Lcd_Off_High_Temp_Process(900);
  EXPECT_EQ(Lcd_HighTemp_State, 0);
  Check_Lcd_Off_High_Temp_Process(900);
  EXPECT_EQ(Lcd_HighTemp_State, 1);
}

// Order 2 with the backlight already off is consumed by its timer without running a command. Order
// 1 with timer 0 or 1 acts on the first call, setting backlight_on and running one command.
TEST_F(GuiRunTime, BacklightOrdersActAtTheNthCallAndOnlyWhenTheyChangeSomething) {
  Lcd_BkPwr_Order = 2;
  Lcd_BkPwr_Timer = 34;
  Cfg_V03_TuLcds_.backlight_on = 0;
  for (int i = 0; i < 40; ++i) Lcd_Backlight_On_Off_Delay_Timer();
  EXPECT_EQ(backlight_offs(), 0);
  EXPECT_EQ(Lcd_BkPwr_Order, 0);

  for (int timer : {0, 1}) {
    runner::clear_journal();
    Lcd_BkPwr_Order = 1;
    Lcd_BkPwr_Timer = timer;
    Cfg_V03_TuLcds_.backlight_on = 0;
    Lcd_Backlight_On_Off_Delay_Timer();
    EXPECT_EQ(Cfg_V03_TuLcds_.backlight_on, 1) << timer;
    EXPECT_EQ(runner::journal().size(), 1u);
  }
}

// With osd_option 0 the screen saver switches the backlight off only once over five seconds and
// never draws or posts a request.
TEST_F(GuiRunTime, ScreensaverWithOsdOption0SwitchesTheBacklightOffOnceAndDrawsNothing) {
  Cfg_T03_TuLcds_.osd_option = 0;
  on_screen(PID_Screensaver);
  for (int s = 0; s < 5; ++s) second(&gps_);
  EXPECT_EQ(backlight_offs(), 1);
  EXPECT_FALSE(take_request());
  EXPECT_EQ(painter_runs(), 0);
}

// With a clock shown, a second batch in the same second posts nothing; after the fake clock moves
// 1 s the next batch redraws.
TEST_F(GuiRunTime, ScreensaverWithAClockRedrawsOnANewSecond) {
  Cfg_T03_TuLcds_.osd_option = 1;
  on_screen(PID_Screensaver);
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_TRUE(take_request());
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_FALSE(take_request());
  clk::fake_advance_us(1000000);
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps_);
  EXPECT_TRUE(take_request());
}

// The painter runs directly with PID_Start and the language in slot 0, while PgInfo_Start and
// TsExt_pgInfo stay at page 0.
TEST_F(GuiRunTime, FirstStartPageIsDrawnAtOnceWithoutTouchingThePageOnScreen) {
  Cfg_T02_Audios_.Language = 1;
  Start_page_kr220_gui__first(&PgInfo_Start);
  EXPECT_EQ(painter_runs(), 1);
  EXPECT_EQ(s_to_u().page, PID_Start);
  EXPECT_EQ(s_to_u().slot[0].value, 1);
  EXPECT_EQ(PgInfo_Start.page, 0);
  EXPECT_EQ(TsExt_pgInfo.page, 0);
}

// The event-log start page saves step 3 in Page_Change.s_old, sets Lcd_Off_Flag and arms a change.
// The check returns 0 for 1800 calls and the preview on the 1801st.
TEST_F(GuiRunTime, EventLogStartPageGivesWayToThePreviewAtThe1801stCall) {
  on_screen(PID_Common, 3);
  Start_page_kr220_gui__rec_always__EventLog_byAcc(&PgInfo_Start);
  EXPECT_EQ(painter_runs(), 1);
  EXPECT_EQ(PgInfo_Start.page, PID_Preview_EventLog);
  EXPECT_EQ(Page_Change.s_old, 3);
  EXPECT_EQ(Lcd_Off_Flag, 1);
  // pid_100 is zeroed so the test shows the page change setting it back to 100 along with step 4.
  Gtimer_100ms.pid_100 = 0;
  for (int i = 1; i <= 1800; ++i) ASSERT_EQ(Gui_Timer_100ms__Page_Change_Check(&PgInfo_Start), 0) << i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Gui_Timer_100ms__Page_Change_Check(&PgInfo_Start), PID_Preview);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Gui_Timer_100ms__Page_Change_Check] Gtimer_100ms.pid_100=100 page=PID_100 "
                     "step=STEP_DEF_PREVIEW_4 \r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
  EXPECT_EQ(PgInfo_Start.step, 4);
  EXPECT_EQ(Gtimer_100ms.pid_100, 100);
  EXPECT_EQ(Page_Change.no, 0);
  EXPECT_TRUE(take_request());
  // Page_Change.no is 0 once the change has fired, so the next check returns 0.
  EXPECT_EQ(Gui_Timer_100ms__Page_Change_Check(&PgInfo_Start), 0);
}

// After an event-log start and an SD popup, the motion start page clears the popup and the pending
// change, shows the common page, paints it and then switches the backlight off, in that order.
TEST_F(GuiRunTime, MotionStartPageClearsPopupAndPendingChangeAndSwitchesTheBacklightOff) {
  on_screen(PID_Preview);
  Start_page_kr220_gui__rec_always__EventLog_byAcc(&PgInfo_Start);
  Image_Order_PopUp__SdCard_In(&PgInfo_Start);
  runner::clear_journal();
  Start_page_kr220_gui__motion_recorder__no_popup(&PgInfo_Start);
  EXPECT_EQ(PopUp_Info.no, 0);
  EXPECT_EQ(Page_Change.no, 0);
  EXPECT_EQ(PgInfo_Start.page, PID_Common);
  EXPECT_EQ(runner::journal(),
            (std::vector<std::string>{"/system/bin/page_painter", "/system/bin/lcd_bl set 0"}));
}

// The preview entry's stored popup 13 is ignored: the preview is shown at step 4 with no popup,
// painted once, and the backlight is turned on.
TEST_F(GuiRunTime, DrivingStartPageShowsThePreviewAtStep4AndSwitchesTheBacklightOn) {
  Cfg_V03_TuLcds_.backlight_on = 0;
  PgInfo_All[PID_Preview].popup_no = 13;
  Start_page_kr220_gui__rec_always__no_popup(&PgInfo_Start);
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
  EXPECT_EQ(PgInfo_Start.step, 4);
  EXPECT_EQ(PgInfo_Start.popup_no, 0);
  EXPECT_EQ(painter_runs(), 1);
  EXPECT_EQ(Cfg_V03_TuLcds_.backlight_on, 1);
}

// The touch start sequence paints twice and leaves the plain preview at step 0 with a request
// posted.
TEST_F(GuiRunTime, TouchGuiStartSequenceEndsOnThePlainPreview) {
  Start_page_kr220_gui_preview(&PgInfo_Start);
  EXPECT_EQ(painter_runs(), 2);
  EXPECT_EQ(PgInfo_Start.page, PID_Preview);
  EXPECT_EQ(PgInfo_Start.step, 0);
  EXPECT_TRUE(take_request());
}

}  // namespace
