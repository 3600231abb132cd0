// Wi-Fi and phone-app server control stepped once a second on a board tree
// of a Wi-Fi model: the start and stop sequences, the phone's presence from
// the wlan0 traffic, the idle time-out, the Wi-Fi key and the native scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config_defaults.h"
#include "config_record.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "gpio.h"
#include "led.h"
#include "order_cells.h"
#include "page_init.h"
#include "page_packet.h"
#include "recorder_control.h"
#include "run_conversion.h"
#include "run_tables.h"
#include "step_records.h"
#include "voice.h"
#include "wifi.h"

namespace {

constexpr int kWifiModel = 5;

// Builds /proc/net/dev text with two header lines, an all-zero lo row and a wlan0 row. The wlan0
// row's first number is received bytes and its ninth is transmitted bytes.
std::string net_dev(long long rx, long long tx) {
  return "Inter-|   Receive                                                |  Transmit\n"
         " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
         "carrier compressed\n"
         "    lo: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
         " wlan0: " +
         std::to_string(rx) + " 10 0 0 0 0 0 0 " + std::to_string(tx) + " 20 0 0 0 0 0 0\n";
}

class WifiTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Start(kWifiModel);
    // Factory values are loaded first and then overridden, and the conversion runs last so it
    // works from the changed record. wifi_off_time 3 shows up as 180 seconds in the idle test.
    Load_Factory_Reset_Config__V3_Model(&v3Cfg_Run_);
    v3Cfg_Run_.wifi_off_time = 3;
    v3Cfg_Run_.wifi_stmode = 0;
    Coversion_Config_Bin_to_Run_Table_Value(&v3Cfg_Run_);
    // acc_on 1 and Start_First_Flag 4 are the state in which the key-hold rows below accept a
    // press. An acc_on of 0 or a first flag of 2 drops the press.
    RunState_start.acc_on = 1;
    Start_First_Flag = 4;
    Record_Type_Def = 1;
    voices();  // empty the queue
    runner::clear_journal();
  }
  void TearDown() override {
    Record_Type_Def = 0;
    Live_to_Rec_Flag = 0;
    ControllerTest::TearDown();
  }

  // One second of the main loop's Wi-Fi calls, in their order.
  static void second() {
    Check_Wifi_Connection_TimeOut();
    Check_Wifi_Connect_wlan0_Rx_Tx_Data();
    Check_Wifi_Button_Server_OnOff();
  }
  static void seconds(int n) {
    for (int i = 0; i < n; i++) second();
  }
  static std::vector<unsigned> voices() {
    std::vector<unsigned> out;
    for (unsigned v; (v = Take_Voice_Out_Next()) != 0;) out.push_back(v);
    return out;
  }
  std::string gpio(int line) { return tree().read("/sys/class/gpio/gpio" + std::to_string(line) + "/value"); }
  // Starts Wi-Fi with the module found: 16 seconds.
  void start_wifi() {
    Wifi_Server_Flag = 1;
    Wifi_Server_Count = 0;
    seconds(16);
    // An ASSERT in a void helper only returns from the helper, so a failed start still lets the
    // calling test go on.
    ASSERT_EQ(Wifi_Process_On_Flag, 1);
    voices();
    runner::clear_journal();
  }
  void traffic(long long rx, long long tx) { tree().set("/proc/net/dev", net_dev(rx, tx)); }
};

TEST_F(WifiTest, StartWithTheModulePoweredFoundAndScriptsRun) {
  Wifi_Server_Flag = 1;
  Wifi_Server_Count = 0;
  // The first second powers the module. By second five it is found and prompt 42 is queued, with
  // no script yet. The hotspot script runs at second 12 and the server script at 15. At 16 the
  // process flag is set and the request cleared.
  second();
  EXPECT_EQ(gpio(205), "1");
  EXPECT_EQ(gpio(69), "1");
  EXPECT_EQ(Wifi_Pwr_State, 1);
  EXPECT_EQ(Cfg_T04_DefFun_.wifi_state, 2);
  EXPECT_EQ(Led_W_Red.mode, 5);
  seconds(4);
  EXPECT_EQ(Wifi_Exist_Flag, 1);
  EXPECT_EQ(voices(), (std::vector<unsigned>{42}));
  EXPECT_TRUE(runner::journal().empty());
  seconds(7);
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{"/system/app/hoap1.sh"}));
  seconds(3);
  EXPECT_EQ(runner::journal().back(), "/system/app/v3server.sh");
  EXPECT_EQ(Wifi_Process_On_Flag, 0);
  second();
  EXPECT_EQ(Wifi_Process_On_Flag, 1);
  EXPECT_EQ(Wifi_Server_Flag.load(), 0);
  EXPECT_EQ(Led_W_Red.mode, 3);
  EXPECT_EQ(runner::journal().size(), 2u);
}

TEST_F(WifiTest, StationModeRunsTheStationScript) {
  v3Cfg_Run_.wifi_stmode = 1;
  Wifi_Server_Flag = 1;
  // With wifi_stmode 1, second 12 runs wwst.sh in place of hoap1.sh, and the server script has not
  // started yet.
  seconds(12);
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{"/system/app/wwst.sh"}));
}

TEST_F(WifiTest, NoUsbDeviceSwitchesOffAtSecondFive) {
  tree().remove("/dev/usbdev1.2");
  Wifi_Server_Flag = 1;
  // Without the USB node, the check at second five powers the module down, queues prompt 43 and
  // sets wifi_state 5. The next fifteen seconds run no script.
  seconds(5);
  EXPECT_EQ(Wifi_Server_Flag.load(), 0);
  EXPECT_EQ(Wifi_Pwr_State, 0);
  EXPECT_EQ(gpio(205), "0");
  EXPECT_EQ(gpio(69), "0");
  EXPECT_EQ(voices(), (std::vector<unsigned>{43}));
  EXPECT_EQ(Cfg_T04_DefFun_.wifi_state, 5);
  seconds(15);
  EXPECT_TRUE(runner::journal().empty());
}

TEST_F(WifiTest, StopTypesKillTheServerAndOnlyTypeTwoResumesRecording) {
  struct Row {
    const char* what;
    int type;
    int record_type;
    int flow;  // 0 none, 1 ignition off, 2 power loss, 3 reboot
    const char* kill;
    bool resumed_page;
    int live_to_rec;
  };
  // flow selects one of key_off, pwr_off and reboot. Type 2 kills with -9 and type 3 without. Only
  // a type-2 stop with none of those flags leaves the preview page at step 4. Live_to_Rec_Flag is
  // 1 only where Record_Type_Def was 5.
  const Row rows[] = {
      {"type 2, no recorder", 2, 0, 0, "killall -9 mevserver", true, 0},
      {"type 2, streaming", 2, 5, 0, "killall -9 mevserver", true, 1},
      {"type 2, parking", 2, 2, 0, "killall -9 mevserver", true, 0},
      {"type 2, lapse", 2, 4, 0, "killall -9 mevserver", true, 0},
      {"type 2, ignition off", 2, 5, 1, "killall -9 mevserver", false, 0},
      {"type 2, power loss", 2, 5, 2, "killall -9 mevserver", false, 0},
      {"type 2, reboot", 2, 5, 3, "killall -9 mevserver", false, 0},
      {"type 3", 3, 5, 0, "killall mevserver", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    start_wifi();
    Init_Value_PageID_All();
    Last__pgInfo = {};
    Record_Type_Def = r.record_type;
    Live_to_Rec_Flag = 0;
    State_Flag.key_off = r.flow == 1;
    State_Flag.pwr_off = r.flow == 2;
    State_Flag.reboot = r.flow == 3;
    Wifi_Server_Flag = r.type;
    Wifi_Server_Count = 0;
    // The kill and svr_off.sh come in the first second. Prompt 43, GPIO 205 low and wifi_state 1
    // come in the second. The request is back to 0 two seconds later.
    second();
    EXPECT_EQ(runner::journal(), (std::vector<std::string>{r.kill, "/system/app/svr_off.sh"}));
    EXPECT_EQ(Wifi_Process_On_Flag, 0);
    second();
    EXPECT_EQ(voices(), (std::vector<unsigned>{43}));
    EXPECT_EQ(gpio(205), "0");
    EXPECT_EQ(Cfg_T04_DefFun_.wifi_state, 1);
    seconds(2);
    EXPECT_EQ(Wifi_Server_Flag.load(), 0);
    // Recording resumes on the preview at its transient step.
    const bool page = Last__pgInfo.page == PID_Preview && Last__pgInfo.step == 4;
    EXPECT_EQ(page, r.resumed_page);
    EXPECT_EQ(Live_to_Rec_Flag.load(), r.live_to_rec);
    State_Flag = Step_Slots{};
  }
}

TEST_F(WifiTest, StopOfAnUnpoweredModuleIsSilent) {
  Wifi_Server_Flag = 3;
  // The module is never powered in this test, so no prompt 43 is queued, yet the kill and
  // svr_off.sh still run.
  seconds(4);
  EXPECT_TRUE(voices().empty());
  EXPECT_EQ(runner::journal(), (std::vector<std::string>{"killall mevserver", "/system/app/svr_off.sh"}));
}

TEST_F(WifiTest, PhoneConnectsAfterOnePeriodWithTrafficAndLeavesAfterThreeWithout) {
  start_wifi();
  traffic(5000, 9000);
  // The counters jump to 5000 and 9000 and then stay fixed. This period therefore sees traffic,
  // and every later period sees a zero gap.
  seconds(5);
  EXPECT_EQ(Wlan0_Connect_Flag, 1);
  EXPECT_EQ(Cfg_T04_DefFun_.wifi_state, 4);
  EXPECT_EQ(Led_W_Blu.mode, 3);
  EXPECT_EQ(Led_W_Red.mode, 2);
  // Silent: two periods keep it, the third lets it go.
  seconds(10);
  EXPECT_EQ(Wlan0_Connect_Flag, 1);
  EXPECT_EQ(Wifi_Server_Flag.load(), 0);
  seconds(5);
  EXPECT_EQ(Wlan0_Connect_Flag, 0);
  EXPECT_EQ(Wifi_Server_Flag.load(), 2);
  EXPECT_EQ(WifiOff_from_TxRx_Flag.load(), 2);
  EXPECT_EQ(Cfg_T04_DefFun_.wifi_state, 1);
}

TEST_F(WifiTest, LiveViewWithHeavySendingKeepsWifiOnWhenReceiveIsSilent) {
  start_wifi();
  // Receive stays at 5000, so only the send counter moves, rising 2,500,000 bytes per period while
  // Wifi_Live_Cmd is set.
  traffic(5000, 0);
  seconds(5);
  ASSERT_EQ(Wlan0_Connect_Flag, 1);
  Wifi_Live_Cmd = 1;
  long long tx = 0;
  for (int period = 0; period < 4; period++) {
    tx += 2500000;
    traffic(5000, tx);
    // The idle timer is put at 100 before each period so that its reset to 0 by the sending shows.
    // Over four periods no stop is requested.
    RunTimer_1sec.wifi_onn = 100;
    seconds(5);
    EXPECT_EQ(RunTimer_1sec.wifi_onn, 0) << period;
  }
  EXPECT_EQ(Wifi_Server_Flag.load(), 0);
  EXPECT_EQ(WifiOff_from_TxRx_Flag.load(), 0);
  Wifi_Live_Cmd = 0;
}

TEST_F(WifiTest, IdleTimeOutAtAndAboveTheLimit) {
  start_wifi();
  // Equal: the limit reached by counting.
  RunTimer_1sec.wifi_onn = 3 * 60 - 2;
  second();
  EXPECT_EQ(Wifi_Server_Flag.load(), 0);
  testing::internal::CaptureStdout();
  Check_Wifi_Connection_TimeOut();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[v3start] Wifi User Connect : Timeout 180sec \r"), std::string::npos);
  EXPECT_EQ(Wifi_Server_Flag.load(), 2);
  EXPECT_EQ(Cfg_T04_DefFun_.wifi_state, 1);

  // Above: the timer restarts at 0.
  Wifi_Server_Flag = 0;
  RunTimer_1sec.wifi_onn = 3 * 60 + 40;
  Check_Wifi_Connection_TimeOut();
  EXPECT_EQ(Wifi_Server_Flag.load(), 2);
  EXPECT_EQ(RunTimer_1sec.wifi_onn, 0);
}

TEST_F(WifiTest, ExitRequestInTheCellWhileThePhoneIsActive) {
  start_wifi();
  // '1' in the shared cell is the exit order. It waits while app_active is 0. Once the app is
  // active it is answered with stop type 2, the cell set back to '0', and app_active and the idle
  // timer cleared.
  Wchar_shm_s_to_w('1');
  RunState_start.app_active = 0;
  Check_Wifi_Connection_TimeOut();
  EXPECT_EQ(Wifi_Server_Flag.load(), 0) << "no phone app: the order waits";
  RunState_start.app_active = 1;
  Check_Wifi_Connection_TimeOut();
  EXPECT_EQ(Wifi_Server_Flag.load(), 2);
  EXPECT_EQ(Rchar_shm_s_to_w(), '0');
  EXPECT_EQ(RunState_start.app_active, 0);
  EXPECT_EQ(RunTimer_1sec.wifi_onn, 0);
}

TEST_F(WifiTest, OffTimeZeroDisablesTimeOutAndExitRequest) {
  // With wifi_off_time 0, neither a 5000-second timer nor an exit order with the app active stops
  // Wi-Fi. The timer stays at 5000 across three seconds, so it is not counted.
  v3Cfg_Run_.wifi_off_time = 0;
  start_wifi();
  RunTimer_1sec.wifi_onn = 5000;
  Wchar_shm_s_to_w('1');
  RunState_start.app_active = 1;
  seconds(3);
  EXPECT_EQ(Wifi_Server_Flag.load(), 0);
  EXPECT_EQ(RunTimer_1sec.wifi_onn, 5000);
}

TEST_F(WifiTest, WifiKeyByHoldTime) {
  struct Row {
    int ticks;
    int acc, first, server_flag, powered;
    int want_flag;
    std::vector<unsigned> voice;
    int vib;  // VIB_Out_State after
    bool exit_order;
  };
  // ticks is how long the key was held. The 1- and 19-tick rows queue prompt 36 and ask for start
  // (1) when unpowered or stop (2) when powered, unless a start or stop already runs. Rows of 20
  // to 140 ticks leave Wi-Fi alone, with VIB_Out_State at 1 only for 40 and 99. 141 ticks with
  // Wi-Fi powered writes the exit order and clears Record_Type_Def.
  const Row rows[] = {
      {1, 1, 4, 0, 0, 1, {36}, 0, false},
      {19, 1, 4, 0, 1, 2, {36}, 0, false},
      {5, 1, 4, 1, 1, 1, {}, 0, false},  // a start runs: dropped silently
      {5, 1, 4, 2, 1, 2, {}, 0, false},  // a stop runs: dropped silently
      {5, 0, 4, 0, 0, 0, {}, 0, false},  // ignition off
      {5, 1, 2, 0, 0, 0, {}, 0, false},  // start-up not finished
      {20, 1, 4, 0, 0, 0, {}, 0, false},
      {40, 1, 4, 0, 0, 0, {}, 1, false},
      {99, 1, 4, 0, 0, 0, {}, 1, false},
      {100, 1, 4, 0, 0, 0, {}, 0, false},
      {140, 1, 4, 0, 0, 0, {}, 0, false},
      {141, 1, 4, 0, 1, 0, {}, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.ticks);
    VIB_Out_State = 0;
    tree().set("/sys/class/gpio/gpio37/value", "0");
    RunState_start.acc_on = r.acc;
    Start_First_Flag = r.first;
    Wifi_Server_Flag = r.server_flag;
    Wifi_Pwr_State = r.powered;
    Record_Type_Def = 1;
    // The exit cell starts at '0' so that only the 141-tick row can leave '1' in it.
    Wchar_shm_s_to_r('0');
    State_Flag.key1_wifiH = r.ticks;
    Step_Process_Wifi_Button();
    EXPECT_EQ(State_Flag.key1_wifiH, 0);
    EXPECT_EQ(Wifi_Server_Flag.load(), r.want_flag);
    EXPECT_EQ(voices(), r.voice);
    EXPECT_EQ(VIB_Out_State, r.vib);
    EXPECT_EQ(gpio(37), r.vib ? "1" : "0");
    EXPECT_EQ(Rchar_shm_s_to_r(), r.exit_order ? '1' : '0');
    EXPECT_EQ(Record_Type_Def, r.exit_order ? 0 : 1);
    EXPECT_EQ(Wifi_Pwr_State, r.powered) << "the long press leaves Wi-Fi alone";
  }
}

TEST_F(WifiTest, UsbDeviceScanTakesTheFirstAboveTheRootHubInNameOrder) {
  struct Row {
    std::vector<std::string> nodes;
    int want;
  };
  // The scan takes the number after "usbdev1." from the first node in name order whose number is
  // above 1. Names sort as text, so usbdev1.10 comes before usbdev1.2. Bus 2 and other prefixes
  // never count, and usbdev1.123456789 yields its first seven digits.
  const Row rows[] = {
      {{}, 0},
      {{"usbdev1.1"}, 0},
      {{"usbdev1.1", "usbdev1.3"}, 3},
      {{"usbdev1.1", "usbdev1.2", "usbdev1.10"}, 10},  // "1.10" lists before "1.2"
      {{"usbdev2.4", "usbdevice1.5"}, 0},
      {{"usbdev1.x7", "usbdev1.123456789"}, 1234567},
  };
  for (const Row& r : rows) {
    for (const char* n : {"usbdev1.1", "usbdev1.2"}) tree().remove(std::string("/dev/") + n);
    for (const std::string& n : r.nodes) tree().write("/dev/" + n, "");
    EXPECT_EQ(Check_Exist_USB_Wifi_Device(), r.want) << r.nodes.size();
    for (const std::string& n : r.nodes) tree().remove("/dev/" + n);
  }
}

TEST_F(WifiTest, TrafficCountersFromProcNetDev) {
  struct Row {
    std::string text;
    long long rx, tx;
  };
  // The wlan0 row is found with or without a space after the colon, and values past 2^32 come back
  // whole. A file with only lo, an empty file or no file gives 0.
  const Row rows[] = {
      {net_dev(123, 456), 123, 456},
      {"  wlan0:4294967296 1 0 0 0 0 0 0 5000000000 2 0 0 0 0 0 0\n", 4294967296LL, 5000000000LL},
      {"    lo: 7 0 0 0 0 0 0 0 8 0 0 0 0 0 0 0\n", 0, 0},
      {"", 0, 0},
  };
  for (const Row& r : rows) {
    tree().set("/proc/net/dev", r.text);
    EXPECT_EQ(Read_Wlan0_Rx_Bytes(), r.rx) << r.text;
    EXPECT_EQ(Read_Wlan0_Tx_Bytes(), r.tx) << r.text;
  }
  tree().remove("/proc/net/dev");
  EXPECT_EQ(Read_Wlan0_Rx_Bytes(), 0);
  // A counter past 2^31 still gives the right gap.
  Wlan0_Rx_Old = 2147483000LL;
  tree().set("/proc/net/dev", net_dev(2147484000LL, 0));
  // 2147484000 - 2147483000 = 1000, so the gap is worked out in 64 bits across 2^31, and this rise
  // makes the call return 1.
  EXPECT_EQ(Get_Wifi_Wlan0_Rx_data_state(), 1);
  EXPECT_EQ(Wlan0_Rx_Gap, 1000);
}

TEST_F(WifiTest, PhoneOrdersSetOneRecorderChange) {
  struct Row {
    int type;
    std::atomic<int>* stop;
    std::atomic<int>* rtsp;
  };
  // Record types 1, 2 and 4 expect the Rec_ flags and type 5 the Live_ flags. Type 0 expects only
  // Stop_to_Live, on an RTSP start, and has no stop flag.
  const Row rows[] = {{1, &Rec_to_Stop_Flag, &Rec_to_Live_Flag},
                      {2, &Rec_to_Stop_Flag, &Rec_to_Live_Flag},
                      {4, &Rec_to_Stop_Flag, &Rec_to_Live_Flag},
                      {5, &Live_to_Stop_Flag, &Live_to_Live_Flag},
                      {0, nullptr, &Stop_to_Live_Flag}};
  std::atomic<int>* all[] = {&Live_to_Rec_Flag, &Rec_to_Live_Flag, &Live_to_Live_Flag, &Live_to_Stop_Flag,
                             &Stop_to_Live_Flag, &Rec_to_Stop_Flag, &Stop_to_Rec_Flag, &Rec_ReStart_Flag};
  for (const Row& r : rows) {
    for (bool rtsp : {false, true}) {
      // Every flag starts at 1 and the count at 9, so the check sees that only the wanted flag
      // stays 1 and the rest go to 0. With no wanted flag, nothing changes.
      for (auto* f : all) *f = 1;
      Stop_to_Rec_Count = 9;
      Record_Type_Def = r.type;
      if (rtsp)
        Start_Rtsp_Order();
      else
        Stop_Order_live_rec_All();
      std::atomic<int>* want = rtsp ? r.rtsp : r.stop;
      for (auto* f : all) EXPECT_EQ(f->load(), want == nullptr ? 1 : (f == want ? 1 : 0)) << r.type << rtsp;
      EXPECT_EQ(Stop_to_Rec_Count.load(), want == nullptr ? 9 : 0);
    }
  }
}

}  // namespace
