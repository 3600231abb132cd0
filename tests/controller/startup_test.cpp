// Start-up in-process on a board tree: log order, watchdog, PMIC rails,
// card branches, arguments; the first keep-alive at tick 20.
#include <gtest/gtest.h>

#include <algorithm>

#include "config_defaults.h"
#include "config_record.h"
#include "led.h"
#include "step_records.h"
#include "util_files.h"
#include "controller_fixture.h"
#include "card.h"
#include "card_flow.h"
#include "controller_globals.h"
#include "gps_supervision.h"
#include "run_tables.h"
#include "util_devices.h"
#include "gui_popup.h"
#include "gui_runtime.h"
#include "gui_words.h"
#include "page_packet.h"

namespace {

// Fixture that runs the start-up entry in process and keeps one Tick_State, so a test can go on to
// drive loop passes on the same board tree after start() returns.
class StartUpTest : public ControllerTest {
 protected:
  // The threads start-up launched are stopped before the base fixture's teardown runs, so none is
  // still working when that teardown happens.
  void TearDown() override {
    Stop_Threads_v3start();
    ControllerTest::TearDown();
  }
  // Runs start-up with these arguments; its standard output.
  std::string start(std::vector<std::string> args) {
    // The program path goes in front as argv[0], so argc counts it: {"3"} gives argc 2 with the
    // model number in argv[1].
    args.insert(args.begin(), "/system/bin/v3start_kr220");
    std::vector<char*> argv;
    // The pointers point into the strings of args, which is not changed again before the call, so
    // they stay valid through start-up; std::string::data() is non-const from C++17 on.
    for (std::string& a : args) argv.push_back(a.data());
    // A null entry ends argv, as in the argv a process receives.
    argv.push_back(nullptr);
    // The fake clock would race with the threads' sleeps; they only idle here.
    testing::internal::CaptureStdout();
    // Both calls run inside the capture, so everything either one prints is in the returned log.
    Start_Up_v3start(static_cast<int>(args.size()), argv.data());
    Start_Up_Arm_Board(&st_);
    return testing::internal::GetCapturedStdout();
  }
  // Position of text in the log; when it is missing, a failure naming it is recorded and npos
  // comes back.
  static size_t at(const std::string& log, const std::string& text) {
    const size_t p = log.find(text);
    EXPECT_NE(p, std::string::npos) << "missing: " << text;
    return p;
  }
  // Tick state shared by start() and by any later Loop_Pass_v3start calls in a test.
  Tick_State st_;
};

TEST_F(StartUpTest, StartLinesWatchdogAndRailsInOrder) {
  const std::string log = start({"3"});
  const size_t info = at(log, "===start_info===: v3start_kr220_2021.02.10_ZQ 1_8_9 \r\n");
  const size_t sizes = at(log, "[v3start] pk_size_cfg=500 pk_size_gps=253 ZVDBG_Level=");
  const size_t sync0 = at(log, "[v3start] TimeSync_Start : secNew=");
  const size_t sync1 = at(log, "[v3start] TimeSync_Stop : secNew=");
  // Comparing positions pairwise fixes the order: the start info, the sizes line, then the
  // time-sync start and stop lines.
  EXPECT_LT(info, sizes);
  EXPECT_LT(sizes, sync0);
  EXPECT_LT(sync0, sync1);
  EXPECT_NE(log.find("=== Apr 19 2021_16:46:23 \r\n"), std::string::npos);
  // every start line carries the time prefix
  EXPECT_EQ(log.substr(info - 4, 4), "... ");
  // The watchdog is opened and set up in exactly this order; an extra, missing or reordered call
  // fails the check.
  EXPECT_EQ(tree().watchdog.calls,
            (std::vector<std::string>{"open /dev/watchdog", "SetOptions 1", "SetTimeout 10", "SetOptions 2"}));
  // These four PMIC writes must be the only i2c commands run, and in this order.
  EXPECT_EQ(journal_of("/system/bin/i2c"),
            (std::vector<std::string>{"/system/bin/i2c 0 write 0x34 0x23 0x16", "/system/bin/i2c 0 write 0x34 0x27 0x68",
                                      "/system/bin/i2c 0 write 0x34 0x29 0x5C",
                                      "/system/bin/i2c 0 write 0x34 0x28 0xC6"}));
  // After start-up both run flags are set, the rear-camera check is on in the global and in the
  // video table, and the power-on step stands at 4.
  EXPECT_EQ(Start_RunTh_Flag.load(), 1);
  EXPECT_EQ(Start_RunTh_Gui.load(), 1);
  EXPECT_EQ(LCD_RearCam_check, 1);
  EXPECT_EQ(Cfg_V01_Videos_.lcd_rearcam_check, 1);
  EXPECT_EQ(State_Flag.step_pwr_onn, 4);
  EXPECT_EQ(Gps_Start_Order, 0);
  EXPECT_EQ(Led_G_Red.mode, 3);
}

TEST_F(StartUpTest, GuiIsInitialisedWithItsPages) {
  // Words a previous run left behind.
  Vod_Play_Number = 3;
  Lcd_BkPwr_Timer = 9;
  PopUp_Info.no = 5;
  // Pages are zeroed first, so the check below can only pass if start-up wrote each index itself.
  for (int i = 1; i <= kPageCount; i++) PgInfo_All[i].page = 0;
  start({"3"});
  // Start-up puts each leftover word back: the play number to -1, the back-light timer to 1, the
  // popup to 0.
  EXPECT_EQ(Vod_Play_Number, -1);
  EXPECT_EQ(Lcd_BkPwr_Timer, 1);
  EXPECT_EQ(PopUp_Info.no, 0);
  // The page packets were rebuilt: every page knows its index.
  for (int i = 1; i <= kPageCount; i++) EXPECT_EQ(PgInfo_All[i].page, i) << i;
}

TEST_F(StartUpTest, FirstKeepAliveAtTickTwentyThenOnePerSecond) {
  start({"3"});
  // Start-up's own watchdog calls are cleared, so only keep-alives written during passes are
  // counted.
  tree().watchdog.calls.clear();
  int ticks = 0;
  std::vector<int> keepalive_ticks;
  while (ticks < 60) {
    // Only passes that return 1 count as ticks; a watchdog call seen after such a pass is credited
    // to that tick and cleared, so each keep-alive counts once. Over 60 ticks this gives ticks 20,
    // 40 and 60.
    if (Loop_Pass_v3start(&st_) == 1) {
      ticks++;
      if (!tree().watchdog.calls.empty()) {
        keepalive_ticks.push_back(ticks);
        tree().watchdog.calls.clear();
      }
    }
    // The real clock moves 10 ms between passes; passes that do not return 1 are just repeated.
    clk::sleep_ms(10);
  }
  EXPECT_EQ(keepalive_ticks, (std::vector<int>{20, 40, 60}));
}

// What a minute of the controller leaves, the fixture's reset puts back:
// each word is at its value in a fresh process, whatever the run made of it.
TEST_F(StartUpTest, ResetAfterAMinuteOfTicksGivesTheWordsOfAFreshProcess) {
  // Each word has its name, its value in a fresh process and a getter; a captureless lambda
  // converts to the function pointer now.
  struct Word {
    const char* name;
    long fresh;
    long (*now)();
  };
  const Word words[] = {
      {"SdFormat_A_Period_Count", 0, [] { return long{SdFormat_A_Period_Count}; }},
      {"SdCard_In_State", 0, [] { return long{SdCard_In_State}; }},
      {"SdRatio_Margin", 0, [] { return long{SdRatio_Margin}; }},
      {"State_Flag.step_pwr_onn", 0, [] { return long{State_Flag.step_pwr_onn}; }},
      {"Stop_Threads_Request", 0, [] { return long{Stop_Threads_Request}; }},
      {"Stop_RunTh_Gui", 0, [] { return long{Stop_RunTh_Gui}; }},
      {"Cfg_Model_Number", 0, [] { return long{Cfg_Model_Number}; }},
      {"Use_LCD_Disp", 0, [] { return long{Use_LCD_Disp}; }},
      {"Cfg_V01_Videos_.lcd_rearcam_check", 0, [] { return long{Cfg_V01_Videos_.lcd_rearcam_check}; }},
      {"Shm_Id_pkt_cfg", -1, [] { return long{Shm_Id_pkt_cfg}; }},
      {"Flag_onGps_Init", 0, [] { return long{Flag_onGps_Init}; }},
      {"Request_Voice_Out_Now_Hook set", 0, [] { return long{Request_Voice_Out_Now_Hook != nullptr}; }},
      {"GpsHd.status", 0, [] { return long{GpsHd.status}; }},
      {"Led_G_Red.mode", 0, [] { return long{Led_G_Red.mode}; }},
      {"PgInfo_All[kPageCount].page", 0, [] { return long{PgInfo_All[kPageCount].page}; }},
  };
  start({"3"});
  for (int ticks = 0; ticks < 60;) {
    // The comparison adds 1 only for passes that return 1, so the loop ends after 60 of them.
    ticks += Loop_Pass_v3start(&st_) == 1;
    clk::sleep_ms(10);
  }
  // Threads are stopped before reading, so nothing changes a word between the two checks.
  Stop_Threads_v3start();
  // Every word must first differ from its fresh value; otherwise the check after the reset would
  // pass without the reset doing anything.
  for (const Word& w : words) EXPECT_NE(w.now(), w.fresh) << w.name << " was not changed by the run";
  fresh_controller_words();
  for (const Word& w : words) EXPECT_EQ(w.now(), w.fresh) << w.name;
}

TEST_F(StartUpTest, CardPresentGivesSizeAndMargin) {
  const std::string log = start({"3"});
  // With the card present the size check runs and logs 0.00, which by Card_Margin_of_Size gives
  // margin 3, copied into the configuration margin as well.
  EXPECT_NE(log.find("[v3_card] SdSize_Check_Flag=1 size=  0.00 \n"), std::string::npos);
  EXPECT_EQ(SdCard_In_State, 1);
  EXPECT_EQ(SdCard_Out_Flag, 0);
  EXPECT_EQ(SdRatio_Margin, 3);
  EXPECT_EQ(SdRatio_Margin_For_Config, 3);
  EXPECT_EQ(log.find("No sd_card"), std::string::npos);
}

TEST_F(StartUpTest, NoCardLoadsTheFlashConfiguration) {
  tree().remove_card();
  _CONFIG_DATA flash;
  memset(&flash, 0, sizeof flash);
  // A factory record with one field changed; the checksum is recomputed after the edit, and its
  // first 500 bytes are stored as the flash copy, the pk_size_cfg size from the start log.
  Load_Factory_Reset_Config__V3_Model(&flash);
  flash.Language = 7;
  flash.checksum = getCheckSum(&flash);
  tree().write("/data/runs/config.bin", std::string(reinterpret_cast<char*>(&flash), 500));
  const std::string log = start({"3"});
  EXPECT_NE(log.find("[v3start] No sd_card. load nand config.bin first\r"), std::string::npos);
  EXPECT_EQ(SdCard_In_State, 0);
  // Without a card the out and reboot flags are set and the reboot count is still 0.
  EXPECT_EQ(SdCard_Out_Flag, 1);
  EXPECT_EQ(SdCard_Reboot_Flag, 1);
  EXPECT_EQ(SdCard_Reboot_Count, 0);
  // The flash language reaches both the running record and the audio table, so the flash copy was
  // both loaded and converted.
  EXPECT_EQ(v3Cfg_Run_.Language, 7);
  EXPECT_EQ(Cfg_T02_Audios_.Language, 7);
}

TEST(CardMargin, BySizeInWholeGigabytes) {
  const std::pair<float, int> rows[] = {{0.0f, 3}, {15.9f, 3}, {16.0f, 2}, {32.9f, 2}, {33.0f, 1}, {128.0f, 1},
                                        {1e11f, 1}};  // a kernel line's number past any int
  // The size counts in whole gigabytes: 15.9 still gives 3, 16 and 32.9 give 2, 33 and above give
  // 1; the last row is a size far past int's range that must still give 1.
  for (auto [size, margin] : rows) EXPECT_EQ(Card_Margin_of_Size(size), margin) << size;
}

TEST_F(StartUpTest, EveryModelUsesTheDisplayPathsAfterStartUp) {
  // Model type 1 alone leaves the display path off; Init_Value_v3start then switches it on.
  Set_Use_Model_Type_Define(1);
  ASSERT_EQ(Use_LCD_Disp, 0);
  Init_Value_v3start();
  EXPECT_EQ(Use_LCD_Disp, 1);
}

TEST_F(StartUpTest, ArgumentsAndTheirDefaults) {
  struct Row {
    std::vector<std::string> args;
    int model;
    int level;  // -1: the run value
    int channel;
    bool usage;
  };
  // No argument prints the usage and keeps model 0; a second argument sets the debug level, a
  // third the channel (65 is 'A'); non-numeric arguments read as 0.
  const Row rows[] = {
      {{}, 0, -1, -1, true},
      {{"3"}, 3, -1, -1, false},
      {{"4", "5"}, 4, 5, -1, false},
      {{"3", "7", "65"}, 3, 7, 'A', false},
      {{"x", "y"}, 0, 0, -1, false},
  };
  for (const Row& r : rows) {
    // Start(3) resets the controller before every row, so no row sees the previous row's
    // arguments.
    Start(3);
    const std::string log = start(r.args);
    EXPECT_EQ(Cfg_Model_Number, r.model);
    EXPECT_EQ(Arg_Model_Number, r.model);
    // In every row the debug level and channel equal the version-set table's values, so an
    // argument changes both places.
    EXPECT_EQ(ZVDBG_Level, Cfg_V07_VerSet_.debug_level);
    EXPECT_EQ(ZVDBG_vChar, Cfg_V07_VerSet_.debug_channel);
    if (r.level >= 0) {
      EXPECT_EQ(ZVDBG_Level, r.level);
    }
    if (r.channel >= 0) {
      EXPECT_EQ(ZVDBG_vChar, r.channel);
    }
    EXPECT_EQ(log.find("\nUSAGE: /system/bin/v3start_kr220 <Cfg_Model_Number> <start_level> & \r\n ") !=
                  std::string::npos,
              r.usage);
    // Each row starts threads, so they are stopped here before the next row; TearDown only stops
    // the last ones.
    Stop_Threads_v3start();
  }
}

}  // namespace
