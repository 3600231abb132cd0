// Touch handlers of the setup menu and the setting pages: one table of
// (page, step, setup, touch) against the page returned, the packet and the
// run-table words.
#include <functional>

#include "config_record.h"
#include "controller_globals.h"
#include "runtime_fixture.h"

namespace {

// Same row layout as in the navigation table, but with no logged position: these rows check only
// the returned page, the packet and the globals.
struct Touch {
  int page;
  int step;
  int x, y;
  std::function<void(_PageInfo_d1&)> setup;
  int want_page;
  std::function<void(const _PageInfo_d1&)> check;
  const char* what;
};

// Each row starts from the factory configuration for kDisplayModel, so the expected levels follow
// from that record.
class SetupPages : public GuiRunTest {
 protected:
  void TearDown() override {
    // Set to 1 before every row, so it is cleared here to keep it from reaching other fixtures.
    LCD_RearCam_check = 0;
    GuiRunTest::TearDown();
  }
  void run(const std::vector<Touch>& cases) {
    for (const Touch& c : cases) {
      SCOPED_TRACE(c.what);
      // Reloading the factory record before every row undoes config writes by earlier rows;
      // globals outside that record, such as OG_Ver_year, are not reset here.
      load_factory(kDisplayModel);
      Init_Value_PageID_All();
      // Rebuilds the run-table side as well, so rows that compare the packet with run-table words
      // start from the same values.
      Init_Value_kr220_gui_get_pageid();
      // Set before the setup lambda, so a row can still clear it to test the case without a rear
      // camera.
      LCD_RearCam_check = 1;
      _PageInfo_d1 work = PgInfo_All[c.page];
      work.step = static_cast<int8_t>(c.step);
      if (c.setup) c.setup(work);
      _Touch_Get_Data ts{};
      ts.x = c.x;
      ts.y = c.y;
      // Unlike the navigation fixture, this does not check next_page or stdout.
      const int next = Ts_Get_Page_Handler(c.page)(&ts, &work);
      EXPECT_EQ(next, c.want_page);
      EXPECT_EQ(work.page, c.want_page);
      if (c.check) c.check(work);
    }
  }
};

using P = _PageInfo_d1;

// Each level steps up or down on a touch and wraps at both ends, and the new value reaches the
// configuration record and the change flags.
TEST_F(SetupPages, LevelsWrapAndReachTheRunTables) {
  run({
      {24, 0, 240, 150, [](P& p) { p.slot[3].value = 2; }, 24,
       [](const P& p) { EXPECT_EQ(p.slot[3].value, 0); EXPECT_EQ(Cfg_T03_TuLcds_.lcd_brightness, 0); EXPECT_EQ(Lcd_Br_Change, 1); },
       "brightness 2 up wraps to 0"},
      {24, 0, 240, 250, [](P& p) { p.slot[3].value = 0; }, 24,
       [](const P& p) { EXPECT_EQ(p.slot[3].value, 2); EXPECT_EQ(Lcd_Br_Change, 1); }, "brightness 0 down wraps to 2"},
      {24, 0, 150, 150, [](P& p) { p.slot[2].value = 1; }, 24,
       [](const P& p) {
         // The view setting also sets the screensaver: value 2 gives osd_option 2 and screensaver
         // 0.
         EXPECT_EQ(p.slot[2].value, 2); EXPECT_EQ(Cfg_T03_TuLcds_.osd_option, 2); EXPECT_EQ(Cfg_T03_TuLcds_.lcd_screensaver, 0);
       },
       "view setting 2 gives screensaver 0"},
      {24, 1, 240, 150, [](P& p) { p.slot[1].value = 9; p.slot[2].value = 0; }, 24,
       [](const P& p) {
         // Even when the step blocks editing, the stored levels are wrapped and written back: auto
         // power-off 9 becomes 0.
         EXPECT_EQ(p.slot[1].value, 0); EXPECT_EQ(Cfg_T03_TuLcds_.lcd_autopoweroff, 0);
         // Screensaver 1 comes from view setting 0, and brightness keeps its stored value because
         // nothing edited it.
         EXPECT_EQ(Cfg_T03_TuLcds_.lcd_screensaver, 1); EXPECT_EQ(p.slot[3].value, PgInfo_All[24].slot[3].value);
         // Only a brightness change raises Lcd_Br_Change, so it stays 0 here.
         EXPECT_EQ(Lcd_Br_Change, 0);
       },
       "step 1: no edit, but levels wrapped and written"},
      {24, 0, 5, 5, [](P& p) { p.slot[1].value = -1; }, 24,
       [](const P& p) { EXPECT_EQ(p.slot[1].value, 3); EXPECT_EQ(Cfg_T03_TuLcds_.lcd_autopoweroff, 3); },
       "corner spot still writes"},
      {24, 0, 400, 150, nullptr, 25, nullptr, "calibration link"},
      {35, 0, 180, 150, [](P& p) { p.slot[2].value = 0; }, 35,
       [](const P& p) { EXPECT_EQ(p.slot[2].value, 5); EXPECT_EQ(Cfg_T06_AdasDr_.ldws_speed_idx, 5); }, "speed 0 up: 5"},
      {35, 0, 180, 250, [](P& p) { p.slot[2].value = 5; }, 35, [](const P& p) { EXPECT_EQ(p.slot[2].value, 0); },
       "speed 5 down: 0"},
      {35, 0, 400, 250, [](P& p) { p.slot[4].value = 0; }, 35,
       [](const P& p) { EXPECT_EQ(p.slot[4].value, 10); EXPECT_EQ(Cfg_T06_AdasDr_.fcws_speed_idx, 10); },
       "speed 0 down: 10"},
      {35, 0, 400, 150, [](P& p) { p.slot[4].value = 10; }, 35, [](const P& p) { EXPECT_EQ(p.slot[4].value, 0); },
       "speed 10 up: 0"},
      {19, 0, 80, 150, [](P& p) { p.slot[1].value = 3; }, 19,
       [](const P& p) {
         // Microphone level 3 wraps to 0; only the microphone flag is raised, and the speaker flag
         // stays 0.
         EXPECT_EQ(p.slot[1].value, 0); EXPECT_EQ(Cfg_T02_Audios_.aud_input_vol, 0); EXPECT_EQ(Mic_Input_Change, 1);
         EXPECT_EQ(Audio_Out_Change, 0);
       },
       "microphone level wraps and flags"},
      {19, 0, 180, 250, [](P& p) { p.slot[2].value = 1; }, 19,
       [](const P& p) { EXPECT_EQ(p.slot[2].value, 0); EXPECT_EQ(Cfg_T02_Audios_.aud_output_vol, 0); EXPECT_EQ(Audio_Out_Change, 1); },
       "speaker down"},
      {21, 0, 70, 150, [](P& p) { p.slot[2].value = 0; p.slot[3].value = 0; p.slot[1].value = 0; }, 21,
       [](const P& p) {
         // A stored level of 0 is shown and saved as 6, and the other slot (0 to 1) shows that the
         // touch itself was applied.
         EXPECT_EQ(p.slot[1].value, 1); EXPECT_EQ(p.slot[2].value, 6); EXPECT_EQ(p.slot[3].value, 6);
         EXPECT_EQ(Cfg_T04_DefFun_.gsen_drive_level, 6); EXPECT_EQ(Cfg_T04_DefFun_.gsen_park_level, 6);
       },
       "G-sensor level 0 shows as 6"},
      {21, 0, 150, 150, [](P& p) { p.slot[2].value = 6; }, 21,
       [](const P& p) { EXPECT_EQ(p.slot[2].value, 1); }, "G-sensor level 6 wraps to 1"},
      {23, 0, 100, 150, [](P&) { Cfg_T04_DefFun_.ParkingMode = 1; }, 23,
       [](const P& p) { EXPECT_EQ(Cfg_T04_DefFun_.ParkingMode, 0); EXPECT_EQ(p.slot[4].value, 0); },
       "motion page: any touch selects motion parking"},
      {23, 0, 200, 250, [](P& p) { p.slot[2].value = 1; p.slot[3].value = 0; p.slot[1].value = 1; }, 23,
       [](const P& p) {
         // With both motion levels at 0, the motion indicator slot and the 1080P motion value are
         // cleared too.
         EXPECT_EQ(p.slot[2].value, 0); EXPECT_EQ(p.slot[1].value, 0); EXPECT_EQ(Cfg_T04_DefFun_.motionCValue_1080P, 0);
       },
       "both levels 0 clear the motion indicator"},
      {22, 0, 100, 150, [](P& p) { p.slot[1].value = 7; p.slot[2].value = 1; p.slot[3].value = 2; }, 22,
       [](const P& p) {
         // The three shares again add up to 10: (7,1,2) with always up wraps always to 2 and event
         // takes the rest, 6.
         EXPECT_EQ(p.slot[1].value, 2); EXPECT_EQ(p.slot[2].value, 6); EXPECT_EQ(p.slot[3].value, 2);
         EXPECT_EQ(Cfg_T01_Videos_.ratio_always_idx, 2); EXPECT_EQ(Cfg_T01_Videos_.ratio_event_idx, 6);
       },
       "always share 7 with motion 2 wraps to 2"},
      {22, 0, 300, 150, [](P& p) { p.slot[1].value = 2; p.slot[2].value = 1; p.slot[3].value = 7; }, 22,
       [](const P& p) { EXPECT_EQ(p.slot[3].value, 1); EXPECT_EQ(p.slot[2].value, 7); }, "motion share wraps to 1"},
      {18, 0, 350, 250, [](P& p) { p.slot[4].value = 1; }, 18,
       [](const P& p) { EXPECT_EQ(p.slot[4].value, 7); EXPECT_EQ(Cfg_T05_AddFun_.CableVoltCorr, 7); },
       "cable correction 1..7"},
  });
}

// With LCD_RearCam_check cleared in setup, the rear-camera rows keep their slot values; the last
// row shows the same touch acting when the camera is present.
TEST_F(SetupPages, RearCameraItemsNeedTheRearCamera) {
  run({
      {28, 0, 180, 150, [](P& p) { p.slot[4].value = 2; LCD_RearCam_check = 0; }, 28,
       [](const P& p) { EXPECT_EQ(p.slot[4].value, 2); }, "rear brightness"},
      {20, 0, 400, 150, [](P& p) { p.slot[5].value = 1; LCD_RearCam_check = 0; }, 20,
       [](const P& p) { EXPECT_EQ(p.slot[5].value, 1); }, "picture-in-picture"},
      {23, 0, 380, 150, [](P& p) { p.slot[3].value = 2; LCD_RearCam_check = 0; }, 23,
       [](const P& p) { EXPECT_EQ(p.slot[3].value, 2); }, "rear motion level"},
      {28, 0, 180, 150, [](P& p) { p.slot[4].value = 2; }, 28,
       [](const P& p) { EXPECT_EQ(p.slot[4].value, 3); EXPECT_EQ(Cfg_T01_Videos_.vid_brightness_R, 3); },
       "with the rear camera"},
  });
}

// Home returns to page 4 with step 5 in both the copy and the stored packet; Back goes to the
// page's parent.
TEST_F(SetupPages, HomeSavesBackReturnsToTheParent) {
  run({
      {19, 0, 50, 40, nullptr, 4, [](const P& p) { EXPECT_EQ(p.step, 5); EXPECT_EQ(PgInfo_All[4].step, 5); },
       "Home on a setting page"},
      {19, 0, 100, 40, nullptr, 26, nullptr, "Back on a setting page"},
      {26, 0, 100, 40, nullptr, 4, [](const P& p) { EXPECT_EQ(p.step, 5); }, "Back on the setup menu saves"},
      {18, 0, 100, 40, nullptr, 17, nullptr, "Back on the voltage page"},
      {21, 0, 100, 40, nullptr, 20, nullptr, "Back on a function sub-page"},
      {27, 0, 100, 40, nullptr, 26, nullptr, "OBD Back"},
      {27, 0, 240, 160, nullptr, 27, nullptr, "OBD body"},
  });
}

TEST_F(SetupPages, SetupMenuOpensItsPages) {
  // Set before run, because run does not reset it; the service and additional-settings rows expect
  // this year in slot 7.
  OG_Ver_year = 2018;
  run({
      {26, 0, 20, 300, nullptr, 37, [](const P& p) { EXPECT_EQ(p.slot[7].value, 2018); }, "hidden service spot"},
      {26, 0, 7, 313, nullptr, 26, nullptr, "corner spot inside it"},
      {26, 0, 167, 130, nullptr, 26, nullptr, "between two columns"},
      {26, 0, 100, 130, nullptr, 28,
       [](const P& p) { EXPECT_EQ(p.step, 7); EXPECT_EQ(p.popup_no, 23); EXPECT_EQ(p.popup_bg, 1); },
       "video with the brightness popup"},
      {26, 0, 240, 230, nullptr, 17, [](const P& p) { EXPECT_EQ(p.slot[7].value, 2018); }, "additional settings"},
      {26, 0, 400, 230, nullptr, 35, nullptr, "driver assistance"},
      {26, 3, 240, 230, nullptr, 26, nullptr, "other steps: nothing"},
      {28, 7, 240, 200, [](P& p) { p.popup_no = 23; p.popup_bg = 1; }, 28,
       [](const P& p) { EXPECT_EQ(p.step, 0); EXPECT_EQ(p.popup_no, 0); }, "video popup closed"},
      {28, 7, 80, 150, [](P& p) { p.popup_no = 23; p.slot[3].value = 1; }, 28,
       [](const P& p) { EXPECT_EQ(p.step, 7); EXPECT_EQ(p.slot[3].value, 1); }, "icons wait for the popup"},
  });
  // Cleared so the year does not reach later tests.
  OG_Ver_year = 0;
}

// Page 17 asks the question at step 8 with popup 37; the answer touched decides whether factory
// values come back.
TEST_F(SetupPages, FactoryResetQuestion) {
  run({
      {17, 0, 350, 150, nullptr, 17,
       [](const P& p) { EXPECT_EQ(p.step, 8); EXPECT_EQ(p.popup_no, 37); EXPECT_EQ(p.popup_bg, 1); }, "question"},
      {17, 8, 300, 200, [](P&) { Cfg_T02_Audios_.aud_output_vol = 3; Cfg_T05_AddFun_.t05_menu3 = 0; }, 17,
       [](const P& p) {
         // Answering no leaves the volume and state word as they were set up.
         EXPECT_EQ(p.step, 0); EXPECT_EQ(p.popup_no, 0); EXPECT_EQ(Cfg_T02_Audios_.aud_output_vol, 3);
         EXPECT_EQ(Cfg_T05_AddFun_.t05_menu3, 0);
       },
       "answered no: nothing reset"},
  });
  load_factory(kDisplayModel);
  // run reloads the factory record before each row, so the expected volume is read once from that
  // same record.
  const int32_t factory_volume = Cfg_T02_Audios_.aud_output_vol;
  run({
      {17, 8, 150, 200,
       [factory_volume](P&) {
         // Picks any volume other than the factory one (0 if factory is 3, otherwise 3), so the
         // restore can be seen.
         Cfg_T02_Audios_.aud_output_vol = factory_volume == 3 ? 0 : 3;
         Cfg_T05_AddFun_.t05_menu3 = 0;
         // A mark on another page's stored packet; it must be gone afterwards, which shows all
         // packets were rebuilt and not only page 17.
         PgInfo_All[30].slot[1].value = 1999;
       },
       17,
       [factory_volume](const P& p) {
         EXPECT_EQ(p.step, 0); EXPECT_EQ(p.popup_no, 0);
         EXPECT_EQ(Cfg_T02_Audios_.aud_output_vol, factory_volume);
         // The state word goes from 0 to 1 and slot 5 shows 1.
         EXPECT_EQ(Cfg_T05_AddFun_.t05_menu3, 1); EXPECT_EQ(p.slot[5].value, 1);
         EXPECT_NE(PgInfo_All[30].slot[1].value, 1999);  // every packet rebuilt
       },
       "answered yes: factory levels, state word toggled"},
  });
}

}  // namespace

namespace {

// Service, voltage-correction and other single-purpose pages; on page 29 the step and
// Volt_Corr_Flag move together through save, cancel and re-ask.
TEST_F(SetupPages, ServicePages) {
  run({
      {37, 0, 150, 150, [](P& p) { p.slot[2].value = 5; }, 37,
       [](const P& p) { EXPECT_EQ(p.slot[2].value, 0); EXPECT_EQ(Cfg_T10_NextSt_.t10_menu2, 0); }, "test word 5 up wraps"},
      {37, 0, 420, 250, [](P& p) { p.slot[0].item = 0; }, 37,
       [](const P& p) { EXPECT_EQ(p.slot[0].item, 1); EXPECT_EQ(Cfg_T03_TuLcds_.gui_lcd_value, 1); },
       "reboot-test flag 0 down: 1"},
      {37, 0, 60, 150, [](P& p) { p.slot[1].value = 0; }, 37,
       [](const P& p) { EXPECT_EQ(p.slot[1].value, 1); EXPECT_EQ(Cfg_T04_DefFun_.no_gps_module, 1); }, "no GPS module"},
      {37, 0, 100, 40, nullptr, 4, [](const P& p) { EXPECT_EQ(p.step, 5); }, "Back saves"},
      {29, 0, 100, 200, nullptr, 29, [](const P& p) { EXPECT_EQ(p.step, 1); EXPECT_EQ(Volt_Corr_Flag, 1); }, "save"},
      {29, 0, 300, 200, nullptr, 29, [](const P& p) { EXPECT_EQ(p.step, 4); EXPECT_EQ(Volt_Corr_Flag, 4); }, "cancel"},
      {29, 0, 200, 80, nullptr, 29, [](const P& p) { EXPECT_EQ(p.step, 0); EXPECT_EQ(Volt_Corr_Flag, 0); },
       "above the buttons nothing"},
      {29, 1, 240, 160, nullptr, 29, [](const P& p) { EXPECT_EQ(p.step, 4); EXPECT_EQ(Volt_Corr_Flag, 4); }, "saved"},
      {29, 2, 240, 160, [](P&) { Volt_Corr_Flag = 1; }, 29,
       [](const P& p) { EXPECT_EQ(p.step, 0); EXPECT_EQ(Volt_Corr_Flag, 0); }, "too large: ask again"},
      {29, 0, 50, 40, nullptr, 4, [](const P& p) { EXPECT_EQ(p.step, 0); }, "Home without the save"},
      {36, 0, 50, 40, nullptr, 36, nullptr, "dark screen: Home button area does nothing"},
      {36, 0, 240, 160, nullptr, 14, nullptr, "dark screen: inner screen to the preview"},
      {39, 0, 240, 160, nullptr, 4, [](const P& p) { EXPECT_EQ(p.step, 0); }, "test result: inner screen home"},
      {39, 0, 5, 5, nullptr, 39, nullptr, "test result: corner spot"},
      {38, 0, 100, 40, nullptr, 4, nullptr, "card test: Back"},
      {33, 0, 50, 40, nullptr, 14, nullptr, "update: Home to the preview"},
      {34, 0, 240, 160, nullptr, 34, nullptr, "Wi-Fi page: body does nothing"},
  });
}

}  // namespace
