/*
 * Runs the Wi-Fi module and its phone-app server as a once-a-second sequence. A key release, the
 * idle time-out or a phone leaving sets Wifi_Server_Flag (1 start, 2 or 3 stop) with
 * Wifi_Server_Count at 0. Check_Wifi_Button_Server_OnOff then advances the count each second and
 * performs the step due at that count. While the server runs, the wlan0 byte counters are sampled
 * every fifth call and debounced to decide whether a phone is connected. An idle timer shared with
 * the system-message thread stops Wi-Fi after the configured minutes.
 */
#include "wifi.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "clock.h"
#include "cmd_num.h"
#include "config_record.h"
#include "controller_globals.h"
#include "devroot.h"
#include "gpio.h"
#include "gui_runtime.h"
#include "led.h"
#include "log_line.h"
#include "model_table.h"
#include "order_cells.h"
#include "page_packet.h"
#include "power_flows.h"
#include "recorder_control.h"
#include "run_tables.h"
#include "runner.h"
#include "step_records.h"
#include "v3start.h"
#include "voice.h"

int Wifi_Pwr_State = 0;
int Wifi_Exist_Flag = 0;
int Wifi_Process_On_Flag = 0;
int Wlan0_Connect_Flag = 0;
std::atomic<int> WifiOff_from_TxRx_Flag{0};
int64_t Wlan0_Rx_Old = 0, Wlan0_Rx_Gap = 0, Wlan0_Tx_Old = 0, Wlan0_Tx_Gap = 0;
int Wlan0_Rx_State = 0, Wlan0_Tx_State = 0;
HighLowStateCheck G_Wlan0_Rx, G_Wlan0_Tx;
std::atomic<int> Wifi_Live_Cmd{0}, Wifi_Vod_Cmd{0}, Wifi_FileDown_Cmd{0};
int Wifi_On_Count = 0, Wifi_Wait_Count = 0, Wifi_Connect_Flag = 0, Wifi_Login_Flag = 0, Wifi_Last_Cmd = 0;
int Wlan0_Tx_Cnt = 0, Wlan0_Rx_Cnt = 0;

namespace {

constexpr int kGpioWifiPwrA = 205;
constexpr int kGpioWifiPwrB = 69;
constexpr int kGpioVibrator = 37;
constexpr int kVoiceWifiOn = 42;
constexpr int kVoiceWifiOff = 43;
constexpr int kVoiceTouch = 36;
// Each traffic sample covers five calls of Check_Wifi_Connect_wlan0_Rx_Tx_Data, so every gap is
// the traffic of that window.
constexpr int kSamplePeriodS = 5;
// Limits on the per-window byte gaps. Exceeding either one while the app streams or downloads
// counts as phone activity.
constexpr int64_t kRxBusyBytes = 2000;
constexpr int64_t kTxBusyBytes = 2000000;
constexpr int kDebounceRise = 1;
constexpr int kDebounceFall = 3;
constexpr int kDisplayOff = 1, kDisplayStarting = 2, kDisplayPhone = 4, kDisplayNoDevice = 5;
// Length of "/dev/usbdev1.", where the device number begins.
constexpr int kUsbDevPrefixLen = 13;
constexpr int kUsbDevDigits = 7;

// Both fields are plain int32 values in shared structs. Every access in this file goes through
// atomic_ref, so the system-message thread and the tick exchange them as single atomic words.
std::atomic_ref<int32_t> app_active() { return std::atomic_ref<int32_t>(RunState_start.app_active); }
std::atomic_ref<int32_t> idle_timer() { return std::atomic_ref<int32_t>(RunTimer_1sec.wifi_onn); }

bool phone_streaming() { return Wifi_Live_Cmd.load() != 0 || Wifi_Vod_Cmd.load() != 0; }
bool phone_busy() { return phone_streaming() || Wifi_FileDown_Cmd.load() != 0; }

void clear_change_flags() {
  for (std::atomic<int>* f : {&Live_to_Rec_Flag, &Live_to_Rec_Count, &Rec_to_Live_Flag, &Rec_to_Live_Count,
                              &Live_to_Live_Flag, &Live_to_Live_Count, &Live_to_Stop_Flag, &Live_to_Stop_Count,
                              &Stop_to_Live_Flag, &Stop_to_Live_Count, &Rec_to_Stop_Flag, &Rec_to_Stop_Count,
                              &Stop_to_Rec_Flag, &Stop_to_Rec_Count, &Rec_ReStart_Flag, &Rec_ReStart_Count})
    *f = 0;
}

// Types counted as recording by the stop and live orders; type 5 takes the Live_ flags instead.
bool recording(int type) { return type == 1 || type == 2 || type == 4; }

// Field n (0-based) of the numbers after "wlan0:" in the tree's
// /proc/net/dev; 0 when the file or the line is missing.
int64_t wlan0_field(int n) {
  std::ifstream in(devroot::path("/proc/net/dev"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t b = line.find_first_not_of(' ');
    // Compares the text between the first non-space and the colon, so "  wlan0:" matches and
    // "wlan01:" does not.
    if (line.compare(b, colon - b, "wlan0") != 0) continue;
    const char* p = line.c_str() + colon + 1;
    // Walks n+1 numbers; a non-digit before field n gives 0. Example: "wlan0: 5000 12 0 0 0 0 0 0
    // 7000" gives 5000 for n=0 and 7000 for n=8, the transmit bytes in the /proc/net/dev layout.
    for (int i = 0; i <= n; i++) {
      while (*p == ' ' || *p == '\t') p++;
      if (*p < '0' || *p > '9') return 0;
      char* end = nullptr;
      const long long v = strtoll(p, &end, 10);
      if (i == n) return v;
      p = end;
    }
  }
  return 0;
}

// Old is replaced on every call. A counter at or below its previous value reports 0, and the first
// call after Old was cleared measures the whole counter.
int sample(int64_t now, int64_t* old, int64_t* gap) {
  *gap = now - *old;
  *old = now;
  return *gap > 0 ? 1 : 0;
}

// The checker's results 3 and 2 are the logged low-to-high and high-to-low changes. After them
// r->state holds the new level (1 or 0) and the state word holds 1 or 2. Any other result is
// stored in r->state unchanged, and 0 is returned.
int debounce(int level, HighLowStateCheck* r, int* state_word, const char* fn, const char* name) {
  const int s = Get_HighLow_State_With_Count(static_cast<uint8_t>(level), r);
  r->state = s;
  if (s == 3) {
    r->state = 1;
    *state_word = 1;
    Log_Line("%s %s : KEY_LOW_to_HIGH \n", fn, name);
    return 1;
  }
  if (s == 2) {
    r->state = 0;
    *state_word = 2;
    Log_Line("%s %s : KEY_HIGH_to_LOW\n", fn, name);
    return 2;
  }
  return 0;
}

void set_display(int v) { Cfg_T04_DefFun_.wifi_state = v; }

// Idle time-out or exit request: stop Wi-Fi and resume recording.
void switch_off_for_idle() {
  // An exit request clears the app flag, the shared byte and the timer, so the next check does not
  // see the same request again.
  if (app_active().load() == 1 && Rchar_shm_s_to_w() == '1') {
    Wchar_shm_s_to_w('0');
    Log_Line("[v3start] Wifi User Exit Order ");
    app_active() = 0;
    idle_timer() = 0;
    Wchar_shm_s_to_w('0');
  }
  Log_Line("[v3start] Wifi User Connect : Power_Off_Now ");
  // The server step later in the same second turns this into stop step 1, which clears
  // Wifi_Process_On_Flag and ends the time-out counting.
  Wifi_Server_Flag = 2;
  Wifi_Server_Count = 0;
  set_display(kDisplayOff);
}

// c is the count after that second's increment. Power-on happens at 1, the device check at 5, the
// network script at 12 and the server script at 15, and the start completes at 16; other counts
// only wait.
void server_start_step(int c) {
  switch (c) {
    case 1:
      Wifi_Power_Onn();
      Led_W_Red.mode = 5;
      Log_Line("[v3start] Wifi_Power_Onn Now. ");
      set_display(kDisplayStarting);
      Wifi_App_Log_deleate();
      return;
    case 5: {
      const int num = Check_Exist_USB_Wifi_Device();
      // Without a device, flag 0 ends the start sequence, so steps 12-16 never run.
      if (num == 0) {
        Wifi_Server_Flag = 0;
        Wifi_Server_Count = 0;
        Wifi_Power_Off();
        Led_wifi_red_Off();
        Led_W_Red.mode = 2;
        Request_Voice_Out(kVoiceWifiOff);
        Wifi_Process_On_Flag = 0;
        Log_Line("[v3start] Usb Wifi Device not found. Stop wifi_on ");
        set_display(kDisplayNoDevice);
      } else {
        Wifi_Exist_Flag = 1;
        Request_Voice_Out(kVoiceWifiOn);
        Log_Line("[v3start] Usb Wifi Device found. num=%d \n", num);
      }
      return;
    }
    default: break;
  }
  // Wifi_Power_Off clears Wifi_Exist_Flag, so each start must find the device again at step 5.
  if (Wifi_Exist_Flag != 1) return;
  if (c == 12) {
    if (v3Cfg_Run_.wifi_stmode == 1) {
      Log_Line("[v3start] Wifi wwst.sh ");
      runner::system("/system/app/wwst.sh");
    } else {
      Log_Line("[v3start] Wifi hoap1.sh ");
      runner::system("/system/app/hoap1.sh");
    }
  } else if (c == 15) {
    Log_Line("[v3start] Wifi v3server mevserver start ");
    runner::system("/system/app/v3server.sh");
  } else if (c == 16) {
    // Clearing the flag ends the sequence, and setting the process flag enables the time-out and
    // traffic checks. The two samples move Old to the current counters, so the first window
    // measures only new traffic.
    Wifi_Server_Flag = 0;
    Wifi_Process_On_Flag = 1;
    Wlan0_Connect_Flag = 0;
    Led_W_Red.mode = 3;
    Init_Wifi_Wlan0_State_Value();
    Get_Wifi_Wlan0_Rx_data_state();
    Get_Wifi_Wlan0_Tx_data_state();
  }
}

// Steps run at counts 1, 2 and 4. Flag 2 kills the server with SIGKILL and resumes recording; flag
// 3 uses killall's default signal and leaves recording alone.
void server_stop_step(int flag, int c) {
  if (c == 1) {
    Wifi_Process_On_Flag = 0;
    Log_Line("[v3start] Wifi kill mevserver ");
    runner::system(flag == 2 ? "killall -9 mevserver" : "killall mevserver");
    Log_Line("[v3start] Wifi kill etc... ");
    runner::system("/system/app/svr_off.sh");
  } else if (c == 2) {
    // Only a module that was powered announces the switch-off.
    if (Wifi_Pwr_State == 1) Request_Voice_Out(kVoiceWifiOff);
    Wifi_Power_Off();
    Led_wifi_blue_Off();
    Led_wifi_red_Off();
    Led_W_Blu.mode = 2;
    Led_W_Red.mode = 2;
    Wifi_Process_On_Flag = 0;
    Log_Line("[v3start] Usb Wifi wifi_pwr_off ");
    set_display(kDisplayOff);
  } else if (c == 4) {
    Wifi_Server_Count = 0;
    Wifi_Server_Flag = 0;
    // With both cleared, the sequence ends at count 4, and later calls return early.
    WifiOff_from_TxRx_Flag = 0;
    Wifi_App_Log_deleate();
    if (flag != 2) return;
    if (State_Flag.key_off != 0 || State_Flag.pwr_off != 0 || State_Flag.reboot != 0) return;
    if (Use_LCD_Disp == 1) Start_page_kr220_gui__rec_always__no_popup(&PgInfo_Start);
    // Type 0 restarts acc-on recording and type 5 asks for live-to-record; other types are left as
    // they are.
    if (Record_Type_Def == 0) {
      Log_Line("[v3start] Record_Again_Acc_Onn_State ");
      Record_Again_Acc_Onn_State();
    } else if (Record_Type_Def == 5) {
      Live_to_Rec_Flag = 1;
      Live_to_Rec_Count = 0;
      Rec_to_Live_Flag = 0;
      Rec_to_Live_Count = 0;
      Live_to_Live_Flag = 0;
      Live_to_Live_Count = 0;
    }
  }
}

}  // namespace

void Wifi_Set_App_Active(int v) { app_active() = v; }
int Wifi_App_Active() { return app_active().load(); }
void Wifi_Reset_Idle_Timer() { idle_timer() = 0; }
int Wifi_Idle_Seconds() { return idle_timer().load(); }

// Resetting the idle timer makes the time-out count from this power-on. The GPIOs go A then B
// here; Wifi_Power_Off reverses that order.
void Wifi_Power_Onn() {
  Wifi_Pwr_State = 1;
  RunState_start.wifi_pwr = 1;
  idle_timer() = 0;
  Set_gpio_value_char(kGpioWifiPwrA, '1');
  Set_gpio_value_char(kGpioWifiPwrB, '1');
}

void Wifi_Power_Off() {
  Wifi_Pwr_State = 0;
  RunState_start.wifi_pwr = 0;
  set_display(kDisplayOff);
  Wifi_Exist_Flag = 0;
  Set_gpio_value_char(kGpioWifiPwrB, '0');
  Set_gpio_value_char(kGpioWifiPwrA, '0');
}

void Wifi_App_Log_deleate() {
  struct stat st;
  // The rm runs only when the leases file exists in the device tree.
  if (::stat(devroot::path("/tmp/dnsmasq.leases").c_str(), &st) != 0) return;
  runner::system("rm /tmp/dnsmasq.leases");
  clk::sleep_ms(1);
}

int Check_Exist_USB_Wifi_Device() {
  // The names in ls order (bytes), as the device's listing gives them.
  std::vector<std::string> names;
  if (DIR* d = opendir(devroot::path("/dev").c_str())) {
    while (const dirent* e = readdir(d))
      if (strncmp(e->d_name, "usbdev1.", 8) == 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  // Sorted by bytes, so "usbdev1.10" comes before "usbdev1.2"; the first name above 1 in that
  // order wins.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string line = std::string("/dev/") + n;
    int num = 0, digits = 0;
    // Example: "/dev/usbdev1.3" gives 3, while "usbdev1.1" gives 1 and is skipped. A non-digit
    // ends the number, and at most seven digits keep num within int.
    for (size_t i = kUsbDevPrefixLen; i < line.size() && digits < kUsbDevDigits; i++, digits++) {
      if (line[i] < '0' || line[i] > '9') break;
      num = num * 10 + (line[i] - '0');
    }
    if (num <= 1) continue;  // the root hub
    Log_Line("%s dev_num=%d nRet=%d \n", line.c_str(), num, num);
    return num;
  }
  return 0;
}

int64_t Read_Wlan0_Rx_Bytes() { return wlan0_field(0); }
int64_t Read_Wlan0_Tx_Bytes() { return wlan0_field(8); }

int Get_Wifi_Wlan0_Rx_data_state() { return sample(Read_Wlan0_Rx_Bytes(), &Wlan0_Rx_Old, &Wlan0_Rx_Gap); }
int Get_Wifi_Wlan0_Tx_data_state() { return sample(Read_Wlan0_Tx_Bytes(), &Wlan0_Tx_Old, &Wlan0_Tx_Gap); }

int G_Wlan0_Rx_HighLow_State_Check() {
  return debounce(Get_Wifi_Wlan0_Rx_data_state(), &G_Wlan0_Rx, &Wlan0_Rx_State, __func__, "G_Wlan0_Rx");
}
int G_Wlan0_Tx_HighLow_State_Check() {
  return debounce(Get_Wifi_Wlan0_Tx_data_state(), &G_Wlan0_Tx, &Wlan0_Tx_State, __func__, "G_Wlan0_Tx");
}

void Init_Wifi_Wlan0_State_Value() {
  G_Wlan0_Rx = HighLowStateCheck{0, 0, 0, kDebounceRise, kDebounceFall};
  G_Wlan0_Tx = HighLowStateCheck{0, 0, 0, kDebounceRise, kDebounceFall};
  Log_Line("[v3_wifi] Wifi_Wlan0_Rx Init=%d \n", 0);
  Log_Line("[v3_wifi] Wifi_Wlan0_Tx Init=%d \n", 0);
}

// Clears the sequence, power, presence, traffic and phone-command state only; no GPIO is written.
void Init_Value_Wifi() {
  Wifi_Server_Flag = 0;
  Wifi_Server_Count = 0;
  Wifi_Pwr_State = 0;
  Wifi_Exist_Flag = 0;
  Wifi_Process_On_Flag = 0;
  Wlan0_Connect_Flag = 0;
  WifiOff_from_TxRx_Flag = 0;
  Wlan0_Rx_Old = Wlan0_Rx_Gap = Wlan0_Tx_Old = Wlan0_Tx_Gap = 0;
  Wlan0_Rx_State = Wlan0_Tx_State = 0;
  Wifi_Live_Cmd = Wifi_Vod_Cmd = Wifi_FileDown_Cmd = 0;
  Wifi_On_Count = Wifi_Wait_Count = Wifi_Connect_Flag = Wifi_Login_Flag = Wifi_Last_Cmd = 0;
  Wlan0_Tx_Cnt = Wlan0_Rx_Cnt = 0;
  Init_Wifi_Wlan0_State_Value();
}

void Init_System_Wifi() {}

void Check_Wifi_Connection_TimeOut() {
  // Counts only while the module is powered, the server is up and a time-out is set; 0 minutes
  // disables it.
  if (Wifi_Pwr_State != 1 || v3Cfg_Run_.wifi_off_time == 0 || Wifi_Process_On_Flag != 1) return;
  // Minutes become seconds, so 3 gives 180; one increment per call is one second.
  const int t = v3Cfg_Run_.wifi_off_time * 60;
  const int idle = ++idle_timer();
  if (idle == t) {
    Log_Line("[v3start] Wifi User Connect : Timeout 180sec \r");
    switch_off_for_idle();
  } else if (idle > t) {
    idle_timer() = 0;
    Log_Line("[v3start] Wifi User Connect > 180sec : Timeout Fail\r");
    switch_off_for_idle();
  } else if (app_active().load() == 1 && Rchar_shm_s_to_w() == '1') {
    switch_off_for_idle();
  }
}

void Check_Wifi_Connect_wlan0_Rx_Tx_Data() {
  if (Wifi_Pwr_State != 1 || Wifi_Process_On_Flag != 1) return;
  if (++RunTimer_1sec.wlan_sample < kSamplePeriodS) return;
  RunTimer_1sec.wlan_sample = 0;
  G_Wlan0_Rx_HighLow_State_Check();
  G_Wlan0_Tx_HighLow_State_Check();
  Log_Line("[v3start] wlan0_rx=%lld_%lld, tx=%lld_%lld \n", static_cast<long long>(Wlan0_Rx_Old),
           static_cast<long long>(Wlan0_Rx_Gap), static_cast<long long>(Wlan0_Tx_Old),
           static_cast<long long>(Wlan0_Tx_Gap));
  // Traffic during a stream or download resets the idle timer, so the time-out does not stop Wi-Fi
  // mid-transfer.
  if (phone_busy() && (Wlan0_Rx_Gap > kRxBusyBytes || Wlan0_Tx_Gap > kTxBusyBytes)) {
    idle_timer() = 0;
    app_active() = 1;
  }
  // A debounced Rx fall ends the connection. Stopping is skipped only while the app streams with a
  // Tx gap of at least 2,000,000 bytes. The connect flag is cleared either way, so a later Rx rise
  // marks the phone again.
  if (Wlan0_Connect_Flag == 1 && G_Wlan0_Rx.state == 0) {
    Wlan0_Connect_Flag = 0;
    if (!phone_streaming() || Wlan0_Tx_Gap < kTxBusyBytes) {
      Log_Line("[v3start] Wlan0 RxTx_DisConnect : Wifi_Power_Off_Now ");
      Wifi_Server_Flag = 2;
      Wifi_Server_Count = 0;
      WifiOff_from_TxRx_Flag = 2;
      set_display(kDisplayOff);
    }
  }
  if (Wlan0_Connect_Flag == 0 && G_Wlan0_Rx.state == 1) {
    Wlan0_Connect_Flag = 1;
    Log_Line("[v3start] Wlan0 RxTx_Connect : Wifi_Power_On_State ");
    Led_W_Blu.mode = 3;
    Led_W_Red.mode = 2;
    set_display(kDisplayPhone);
  }
}

// Each call adds one to the count; flag values other than 1-3 advance it without running a step.
void Check_Wifi_Button_Server_OnOff() {
  const int flag = Wifi_Server_Flag.load();
  if (flag == 0) return;
  const int c = ++Wifi_Server_Count;
  if (flag == 1)
    server_start_step(c);
  else if (flag == 2 || flag == 3)
    server_stop_step(flag, c);
}

void Step_Process_Wifi_Button() {
  // The value is read and zeroed, so each release is handled once. 1-19 toggles Wi-Fi, 40-99
  // toggles the vibrator and above 140 exits; 20-39 and 100-140 do nothing.
  const int held = State_Flag.key1_wifiH;
  if (held == 0) return;
  State_Flag.key1_wifiH = 0;
  if (held >= 1 && held <= 19) {
    if (RunState_start.acc_on != 1 || Start_First_Flag != 4) return;
    // A start or stop in progress ends on its own; the press is dropped.
    if (Wifi_Server_Flag.load() != 0) return;
    if (Wifi_Pwr_State == 1) {
      Wifi_Server_Flag = 2;
      Wifi_Server_Count = 0;
      Log_Line("[v3start] Wifi_Pwr_State=1 Off order Now\r");
    } else {
      Wifi_Server_Flag = 1;
      Wifi_Server_Count = 0;
      Log_Line("[v3start] Wifi_Pwr_State=0 Onn order Now\r");
    }
    // The touch sound is queued for both on and off.
    Request_Voice_Out(kVoiceTouch);
  } else if (held >= 40 && held <= 99) {
    VIB_Out_State = VIB_Out_State == 0 ? 1 : 0;
    Set_gpio_value_char(kGpioVibrator, VIB_Out_State == 0 ? '0' : '1');
    Log_Line("[v3start] key1_wifi vibrator out toggle set=%d \r\n", VIB_Out_State);
  } else if (held > 140) {
    // Sends the exit command to the recorder and sets the record type to 0.
    Wchar_shm_s_to_r(CMD_NUM_EXIT);
    Record_Type_Def = 0;
  }
}

// Other record types return before the flags are cleared, leaving them untouched.
void Stop_Order_live_rec_All() {
  const int type = Record_Type_Def;
  if (!recording(type) && type != 5) return;
  clear_change_flags();
  if (recording(type))
    Rec_to_Stop_Flag = 1;
  else
    Live_to_Stop_Flag = 1;
}

// Always clears every flag and sets exactly one; for example, type 0 gives Stop_to_Live.
void Start_Rtsp_Order() {
  const int type = Record_Type_Def;
  clear_change_flags();
  if (recording(type))
    Rec_to_Live_Flag = 1;
  else if (type == 5)
    Live_to_Live_Flag = 1;
  else
    Stop_to_Live_Flag = 1;
}
