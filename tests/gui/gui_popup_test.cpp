// Timed popups and page changes, the controller's popup and screen orders,
// the ADAS blinker and the speed-camera popup.
#include "runtime_fixture.h"

#include "clock.h"

namespace {

using GuiPopup = GuiRunTest;

// A motion popup ordered on the common page at step 2 zeroes the pending page change's no, count
// and limit, then publishes popup 27 on background 3. The clear check returns 0 for calls 1 to 29
// and returns the page id on the 30th.
TEST_F(GuiPopup, MotionPopupCancelsAPendingChangeAndEndsAfter30Calls) {
  on_screen(PID_Common, 2);
  // The pending change is seeded with a nonzero no, count and limit so the expectations below show
  // that the popup order cleared them.
  Page_Change = {1, 5, 1800, PID_Preview_EventLog, 0, PID_Preview, 0, 0, 0, 0, 0};
  Image_Order_PopUp__Now_motion_recorder(&PgInfo_Start);
  EXPECT_EQ(Page_Change.no, 0);
  EXPECT_EQ(Page_Change.count, 0);
  EXPECT_EQ(Page_Change.limit, 0);
  _PageInfo_d1 pub = s_to_u();
  EXPECT_EQ(pub.page, PID_Common);
  EXPECT_EQ(pub.popup_no, 27);
  EXPECT_EQ(pub.popup_bg, 3);
  // take_request consumes the popup's drawing request here, so the one checked at the end comes
  // from clearing the popup.
  EXPECT_TRUE(take_request());
  // Page_Change_Check runs each tick alongside the clear check and stays 0, showing the cancelled
  // change never fires while the popup is up.
  for (int i = 1; i <= 29; ++i) {
    ASSERT_EQ(Gui_Timer_100ms__Page_Change_Check(&PgInfo_Start), 0);
    ASSERT_EQ(Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start), 0) << i;
  }
  // Lcd_Off_Count is set just before the clearing call to show that ending the popup also zeroes
  // the screen-saver count.
  Lcd_Off_Count = 9;
  EXPECT_EQ(Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start), PID_Common);
  pub = s_to_u();
  EXPECT_EQ(pub.popup_no, 0);
  EXPECT_EQ(pub.popup_bg, 0);
  EXPECT_EQ(pub.step, 0);
  EXPECT_EQ(PgInfo_Start.popup_no, 0);
  EXPECT_EQ(Lcd_Off_Count, 0);
  EXPECT_TRUE(take_request());
}

// SdCard_In starts popup 1 with limit 65535. The rear-camera order with 20 replaces it as popup 12
// on background 1. The 21st clear check then ends it, so the timer follows the later popup's
// limit, not the first one's.
TEST_F(GuiPopup, TheLastPopupOrderedOwnsTheTimer) {
  on_screen(PID_SetupMain);
  Image_Order_PopUp__SdCard_In(&PgInfo_Start);
  EXPECT_EQ(PopUp_Info.limit, 65535);
  EXPECT_EQ(s_to_u().popup_no, 1);
  Image_Order_PopUp__RearCam_Removed(&PgInfo_Start, 20);
  EXPECT_EQ(PopUp_Info.no, 12);
  EXPECT_EQ(s_to_u().popup_no, 12);
  EXPECT_EQ(s_to_u().popup_bg, 1);
  for (int i = 0; i < 20; ++i) Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start);
  EXPECT_EQ(Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start), PID_SetupMain);
}

TEST_F(GuiPopup, OrderOnAPageOutsideThePagesDoesNothing) {
  // A live popup (no 5, count 3) is planted so the test can show that orders on page 40, which is
  // outside the page table, leave it untouched.
  PopUp_Info = {5, 3, 100, 14, 0, 14, 0, 0, 0, 0, 0};
  _PageInfo_d1 bad{};
  bad.page = 40;
  // Both orders are refused for page 40: PopUp_Info and the published packet stay as they were,
  // and no drawing request is posted.
  Image_Order_PopUp__No_SdCard(&bad);
  Image_Order_PopUp__Adas_Fcws(&bad);
  EXPECT_EQ(PopUp_Info.no, 5);
  EXPECT_EQ(PopUp_Info.count, 3);
  EXPECT_FALSE(take_request());
  EXPECT_EQ(s_to_u().page, 0);
}

// The heat popup moves the page to PID_LcdOff and keeps the preview in p_old. After 38 calls
// returning 0, the 39th returns PID_LcdOff and clears step and popup fields, so the display stays
// on that page rather than going back to p_old.
TEST_F(GuiPopup, HeatPopupEndsAfter39CallsLeavingPage36Plain) {
  on_screen(PID_Preview);
  Image_Order_PopUp__HighTemp_Start(&PgInfo_Start);
  EXPECT_EQ(PgInfo_Start.page, PID_LcdOff);
  EXPECT_EQ(PopUp_Info.p_old, PID_Preview);
  for (int i = 1; i <= 38; ++i) ASSERT_EQ(Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start), 0) << i;
  EXPECT_EQ(Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start), PID_LcdOff);
  EXPECT_EQ(PgInfo_Start.page, PID_LcdOff);
  EXPECT_EQ(PgInfo_Start.step, 0);
  EXPECT_EQ(PgInfo_Start.popup_no, 0);
  EXPECT_EQ(PgInfo_Start.popup_bg, 0);
}

// Each parameterless screen order publishes a fixed page, step and popup pair. It mirrors the
// packet into PgInfo_Start and posts a request, and none of them runs the painter directly.
TEST_F(GuiPopup, ScreenOrdersPutTheirPageOnScreen) {
  struct Case {
    void (*order)();
    int page, step, popup_bg, popup_no;
  };
  const Case cases[] = {
      {Image_Order__No_SdCard, PID_Common, 0, 1, 5},
      {Image_Order__mSdFormat__forceReady, PID_ForcedFormat, 1, 0, 0},
      {Image_Order__mSdFormat__forceStart, PID_ForcedFormat, 2, 0, 0},
      {Image_Order__mSdFormat__forceEnd, PID_ForcedFormat, 3, 0, 0},
      {Image_Order__mSdFormat__Question, PID_MenuFormat, 1, 0, 0},
      {Image_Order__mSdFormat__Start, PID_MenuFormat, 2, 0, 0},
      {Image_Order__mSdFormat__End, PID_MenuFormat, 3, 0, 0},
  };
  // Slot 2 of the MenuFormat entry is set to 77 beforehand; one of the orders in the table resets
  // it to 0.
  PgInfo_All[PID_MenuFormat].slot[2].value = 77;
  for (const Case& c : cases) {
    c.order();
    const _PageInfo_d1 pub = s_to_u();
    EXPECT_EQ(pub.page, c.page);
    EXPECT_EQ(pub.step, c.step);
    EXPECT_EQ(pub.popup_bg, c.popup_bg);
    EXPECT_EQ(pub.popup_no, c.popup_no);
    EXPECT_EQ(memcmp(&PgInfo_Start, &pub, kPacketSize), 0);
    EXPECT_TRUE(take_request());
  }
  EXPECT_EQ(PgInfo_All[PID_MenuFormat].slot[2].value, 0);  // the progress restarts
  EXPECT_EQ(painter_runs(), 0);

  // Volt orders store their two ints in slots 1 and 2 of the PID_Test page and differ only in the
  // step they set, 0 to 3.
  struct Volt {
    void (*order)(int, int);
    int step;
  };
  for (Volt v : {Volt{Image_Order__VoltCorr__Start, 0}, Volt{Image_Order__VoltCorr__End, 1},
                 Volt{Image_Order__VoltCorr__Error, 2}, Volt{Image_Order__VoltCorr__Next, 3}}) {
    v.order(-350, 12100);
    EXPECT_EQ(PgInfo_Start.page, PID_Test);
    EXPECT_EQ(PgInfo_Start.step, v.step);
    EXPECT_EQ(PgInfo_Start.slot[1].value, -350);
    EXPECT_EQ(PgInfo_Start.slot[2].value, 12100);
  }
}

// With flag 34 the popup shows for ticks 1-10, hides for 11-20, shows for 21-30 and stays hidden
// for 31-35. Afterwards the flag, the count and the background are all back to 0.
TEST_F(GuiPopup, AdasWarningBlinksTwice) {
  on_screen(PID_Preview);
  Blink_PopUp_Adas_flag = 34;
  std::string shown;
  for (int tick = 1; tick <= 35; ++tick) {
    // The blink step runs before the clear check on each tick, so each character records the state
    // after both have run.
    Blink_PopUp_Process__Adas(&PgInfo_Start);
    Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start);
    shown += PgInfo_Start.popup_no == 34 ? '#' : '.';
  }
  EXPECT_EQ(shown, std::string(10, '#') + std::string(10, '.') + std::string(10, '#') + std::string(5, '.'));
  EXPECT_EQ(Blink_PopUp_Adas_flag, 0);
  EXPECT_EQ(Blink_PopUp_Adas_count, 0);
  EXPECT_EQ(PgInfo_Start.popup_bg, 0);
}

// Off the preview the blink process drops the flag, leaves Blink_PopUp_Adas_count at 5 and posts
// no request.
TEST_F(GuiPopup, BlinkOffThePreviewClearsTheFlagAndKeepsTheCount) {
  on_screen(PID_Player);
  Blink_PopUp_Adas_flag = 35;
  Blink_PopUp_Adas_count = 5;
  Blink_PopUp_Process__Adas(&PgInfo_Start);
  EXPECT_EQ(Blink_PopUp_Adas_flag, 0);
  EXPECT_EQ(Blink_PopUp_Adas_count, 5);
  EXPECT_FALSE(take_request());
  // The next warning on the preview continues from the kept count: one showing only.
  on_screen(PID_Preview);
  Blink_PopUp_Adas_flag = 36;
  int showings = 0, at = 0;
  // Counting resumes from 5, so call 16 is the 21st counted call. That is where the second showing
  // starts, so only that one showing falls within the 30 calls.
  for (int call = 1; call <= 30; ++call) {
    Blink_PopUp_Process__Adas(&PgInfo_Start);
    if (take_request()) {
      ++showings;
      at = call;
    }
  }
  EXPECT_EQ(showings, 1);
  EXPECT_EQ(at, 16);  // the 21st counted call
  EXPECT_EQ(PopUp_Info.no, 36);
}

// The four values are stored as item/value pairs in slots 7 and 8 (3/7 and 80/250). With the fifth
// argument 300, calls 1 to 300 return 0 and the 301st returns the preview. The last argument 0
// posts a request instead of running the painter.
TEST_F(GuiPopup, SpeedCameraPopupEndsAtThe301stCall) {
  on_screen(PID_Preview);
  Lcd_Off_Count = 12;
  Order_PopUp__onGPS_Disp(&PgInfo_Start, 3, 7, 80, 250, 300, 0);
  const _PageInfo_d1 pub = s_to_u();
  EXPECT_EQ(pub.page, PID_Preview);
  EXPECT_EQ(pub.popup_no, 41);
  EXPECT_EQ(pub.slot[7].item, 3);
  EXPECT_EQ(pub.slot[7].value, 7);
  EXPECT_EQ(pub.slot[8].item, 80);
  EXPECT_EQ(pub.slot[8].value, 250);
  // Showing the speed-camera popup zeroes the screen-saver count.
  EXPECT_EQ(Lcd_Off_Count, 0);
  EXPECT_EQ(painter_runs(), 0);
  EXPECT_TRUE(take_request());
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start), 0) << i;
  EXPECT_EQ(Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start), PID_Preview);
  EXPECT_EQ(PgInfo_Start.popup_no, 0);

  // With the last argument 1 the painter runs at once, counted as one run.
  Order_PopUp__onGPS_Disp(&PgInfo_Start, 1, 0, 60, 100, 300, 1);
  EXPECT_EQ(painter_runs(), 1);
}

// onGPS_Off clears PopUp_Info at once, so the next clear check returns 0 rather than a page id. It
// zeroes published slots 7 and 8. With autopoweroff on, it sets Lcd_Off_Count to lcds_wait_sec
// (15), after which five 50 ms ticks reach the screen saver.
TEST_F(GuiPopup, SpeedCameraOffRemovesThePopupAtOnceAndArmsTheScreenSaver) {
  Cfg_T03_TuLcds_.lcd_autopoweroff = 1;
  Cfg_V03_TuLcds_.lcds_wait_sec = 15;
  on_screen(PID_Preview);
  Order_PopUp__onGPS_Disp(&PgInfo_Start, 3, 7, 80, 250, 300, 0);
  Image_Order_PopUp__onGPS_Off(&PgInfo_Start);
  EXPECT_EQ(PopUp_Info.no, 0);
  EXPECT_EQ(Gui_Timer_100ms__PopUp_Info_Clear_Check(&PgInfo_Start), 0);
  const _PageInfo_d1 pub = s_to_u();
  EXPECT_EQ(pub.popup_no, 0);
  EXPECT_EQ(pub.slot[7].item, 0);
  EXPECT_EQ(pub.slot[7].value, 0);
  EXPECT_EQ(pub.slot[8].item, 0);
  EXPECT_EQ(pub.slot[8].value, 0);
  EXPECT_EQ(Lcd_Off_Count, 15);
  Gps_PsData gps{};
  for (int i = 0; i < 5; ++i) Gui_Timer_50ms_Function(&PgInfo_Start, &gps);
  EXPECT_EQ(PgInfo_Start.page, PID_Screensaver);
}

}  // namespace
