/*
 * Starts the recorder processes (drive, motion, 1 fps parking and streaming) by running their
 * scripts, and switches between them. Start_Record_First_Process runs the first start on each
 * tick: once the card is ready it starts the GPS daemon, then First_Record_Run picks drive or
 * parking recording from the supply and ignition inputs. Each Change_ function is stepped per tick
 * and acts once a requester sets its flag to 1. It orders the recorder to exit through the shared
 * command cell, waits for the reply or gives up, kills the processes and starts the next one. The
 * restart flow does the same and restarts the recording type that was last started.
 */
#include "recorder_control.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "accel.h"
#include "card_flow.h"
#include "clock.h"
#include "cmd_num.h"
#include "config_record.h"
#include "controller_globals.h"
#include "derived_settings.h"
#include "devroot.h"
#include "event_log.h"
#include "gpio.h"
#include "gps_module.h"
#include "gps_supervision.h"
#include "gui_runtime.h"
#include "led.h"
#include "log_line.h"
#include "model_files.h"
#include "model_table.h"
#include "order_cells.h"
#include "page_init.h"
#include "power_flows.h"
#include "rear_camera.h"
#include "record_checks.h"
#include "recorder_status.h"
#include "rtc_clock.h"
#include "run_tables.h"
#include "runner.h"
#include "step_records.h"
#include "temp_protect.h"
#include "util_files.h"
#include "v3start.h"
#include "voice.h"
#include "wifi.h"

// Copy of the last started type for the event log, set together with Record_Type_Def and
// Record_Type_Acc in start_common.
int RecType_for_EvtLog = 0;
int Start_Frist_Count = 0;
int Record_First_Count = 0;
// Ticks added before the first-record steps, from Check_Motion_EvtLog_Voice_Out: 45 or 0.
int V_Delay_Count = 0;
// 1 when this start followed the reboot flow's marker.
int Start_byReboot_Flag = 0;

// Request flags: a requester sets 1, and the matching Change_ function moves it to 2 while it runs
// and back to 0 at the end. The counts are its ticks.
std::atomic<int> Rec_to_Stop_Count{0}, Rec_to_Live_Flag{0}, Rec_to_Live_Count{0};
std::atomic<int> Live_to_Rec_Flag{0}, Live_to_Rec_Count{0}, Live_to_Live_Flag{0}, Live_to_Live_Count{0};
std::atomic<int> Live_to_Stop_Flag{0}, Live_to_Stop_Count{0}, Stop_to_Live_Flag{0}, Stop_to_Live_Count{0};
std::atomic<int> Stop_to_Rec_Count{0}, Rec_ReStart_Flag{0}, Rec_ReStart_Count{0};
// Exit pairs: the flag goes to 1 when the exit is acknowledged or given up, and the count then
// runs the kill phase.
int Rec_Exit_Stop_Flag = 0, Rec_Exit_Stop_Count = 0, Rec_Exit_Live_Flag = 0, Rec_Exit_Live_Count = 0;
int Live_Exit_Rec_Flag = 0, Live_Exit_Rec_Count = 0, Live_Exit_Live_Flag = 0, Live_Exit_Live_Count = 0;
int Live_Exit_Stop_Flag = 0, Live_Exit_Stop_Count = 0;

namespace {

constexpr int kRecTypeDrive = 1;
constexpr int kRecTypeMotion = 2;
constexpr int kRecTypePark1fps = 4;
constexpr int kRecTypeRtsp = 5;

// Exit handshake: the order at 1 and again at 10, the acknowledgement read
// from 2 on, the give-up at 40; the kill follows 27 ticks after either.
constexpr int kExitResendTick = 10;
constexpr int kExitAckFirstTick = 2;
constexpr int kExitGiveUpTick = 40;
constexpr int kKillAfterExit = 28;
constexpr int kEndAfterExit = 30;
constexpr int kLiveKillAfterExit = 3;
constexpr int kLiveEndAfterExit = 5;

constexpr int kFirstStartGpsTick = 2;
constexpr int kFirstStartVoiceTick = 3;
constexpr int kFirstStartEnd = 5;
// With a no-driving day configured, the first start ends at tick 43 instead of 5, whether or not
// today is that day.
constexpr int kFirstStartEndNoDriving = 43;
// Extra ticks before the first recording when the parking-event voice plays.
constexpr int kParkingLogDelay = 45;
// Car battery voltage in mV at or below which the first recording is replaced by a reboot.
constexpr int kLowBatteryRebootMv = 8500;

constexpr int kRestartKillTick = 2;
constexpr int kRestartClearTick = 5;
constexpr int kRestartStartTick = 60;

constexpr int kVoiceRec = 1;
constexpr int kVoiceDrv = 2;
constexpr int kVoiceNoDriving = 16;
constexpr int kVoiceStartPlain = 18;
constexpr int kVoiceWifiOff = 43;
constexpr int kVoiceRecStopped = 54;
constexpr int kVoiceRecAgain = 53;
constexpr int kVoiceEventLog = 55;

constexpr int kGpioSupply2 = 68;
constexpr int kGpioRearIr = 200;

bool exists(const char* device_path) {
  struct stat st;
  return ::stat(devroot::path(device_path).c_str(), &st) == 0;
}

bool ledoff() { return Cfg_T05_AddFun_.ledoff != 0; }

void reset_event_enable() { Event_Enable_Falg = Event_Enable_Count = 0; }

void exit_order() {
  Wchar_shm_s_to_r(CMD_NUM_EXIT);
  Record_Type_Def = 0;
}

// What every starter does before its script.
void start_common(int type, const char* name) {
  // Every exit order clears Record_Type_Def, so it tells whether a recorder is taken as running.
  // Record_Type_Acc survives for the restart.
  Record_Type_Def = Record_Type_Acc = RecType_for_EvtLog = type;
  Init_Value_for_High_Temperature();
  Check_Adas_Onn_Flag_Led_Enable();
  Led_A_Blu.mode = Led_A_Red.mode = 2;
  Log_Line("\n");
  Log_Line("[v3start] %s Record_Type_Acc=%d\r\n", name, Record_Type_Acc);
}

// The parking and streaming scripts: one channel without a rear camera or
// with one that is not connected, of the rear's resolution family.
const char* parking_script(const char* ff1, const char* ff2, const char* fh1, const char* fh2) {
  // Example: a two-channel model with a connected 720 camera gets fh2, and a connected camera of
  // any other type gets ff2. An unconnected one gets fh1 or ff1.
  if (Set_Rear_2Ch != 1) return ff1;
  const bool connected = G_rcam_conn_.state == 1;
  if (Rear_Camera_Type == 720) return connected ? fh2 : fh1;
  return connected ? ff2 : ff1;
}

// Only the drive recorder arms the stream error watches; the other recorders turn them off.
void watches_off() { RsErr_F_Flag = RsErr_R_Flag = 0; }

void show_parking_page() {
  Start_page_kr220_gui__motion_recorder__no_popup(&PgInfo_Start);
  Start_RunTh_Gui = 1;
}

// A change with the exit handshake: the exit phase counts in `count`, the
// kill phase in `exit_count` from the tick of the acknowledgement or
// give-up.
struct Exit_Change {
  std::atomic<int>* flag;
  std::atomic<int>* count;
  int* exit_flag;
  int* exit_count;
  const char* start_line;
  bool voice54;
  bool led_at_kill;
  int kill_at;
  int end_at;
  void (*then)();
};

// Example for Recorder_to_Live: an acknowledgement at tick 5 makes the exit count 1 on that same
// tick. The kill comes at exit count 28 (tick 32), and the end and the streaming start come at 30
// (tick 34).
void run_exit_change(const Exit_Change& c) {
  // A request set again while the change runs restarts it from tick 1.
  if (*c.flag == 1) {
    *c.flag = 2;
    *c.count = *c.exit_flag = *c.exit_count = 0;
    Log_Line("%s", c.start_line);
  }
  if (*c.flag != 2) return;
  if (*c.exit_flag == 0) {
    const int k = ++*c.count;
    if (k == 1) exit_order();
    if (k == kExitResendTick) Wchar_shm_s_to_r(CMD_NUM_EXIT);
    const bool ack = k >= kExitAckFirstTick && Rchar_shm_r_to_s() == CMD_NUM_EXIT;
    // No reply by tick 40 is handled like a reply, so the change cannot stall.
    if (ack || k >= kExitGiveUpTick) {
      Log_Line(ack ? "[v3start] rec_exit ok, exit_flag=1. " : "[v3start] rec_exit wait=40, exit_flag=1. ");
      *c.exit_flag = 1;
      *c.exit_count = 0;
      if (c.voice54) Request_Voice_Out(kVoiceRecStopped);
    }
  }
  if (*c.exit_flag != 1) return;
  const int j = ++*c.exit_count;
  if (j == c.kill_at) {
    if (c.led_at_kill) Set_Security_Led_State_Now();
    Call_rec_killall();
  }
  if (j == c.end_at) {
    *c.flag = *c.count = *c.exit_flag = *c.exit_count = 0;
    Log_Line("[v3start] Recorder Exit oK, ");
    if (c.then != nullptr) c.then();
  }
}

// Clears the recorder's reply cell first, so the next exit handshake does not read the old
// CMD_NUM_EXIT as its acknowledgement.
void start_rtsp_fresh() {
  Wchar_shm_r_to_s(CMD_NUM_NONE);
  Call_rec_start_rtsp();
}

void live_to_rec_then() {
  Set_Security_Led_State_Now();
  Wchar_shm_r_to_s(CMD_NUM_NONE);
  Record_Again_Acc_Onn_State();
}

void clear_all_requests() {
  Rec_to_Stop_Flag = Rec_to_Stop_Count = Rec_Exit_Stop_Flag = Rec_Exit_Stop_Count = 0;
  Rec_to_Live_Flag = Rec_to_Live_Count = Rec_Exit_Live_Flag = Rec_Exit_Live_Count = 0;
  Live_to_Rec_Flag = Live_to_Rec_Count = Live_Exit_Rec_Flag = Live_Exit_Rec_Count = 0;
  Live_to_Live_Flag = Live_to_Live_Count = Live_Exit_Live_Flag = Live_Exit_Live_Count = 0;
  Live_to_Stop_Flag = Live_to_Stop_Count = Live_Exit_Stop_Flag = Live_Exit_Stop_Count = 0;
  Stop_to_Live_Flag = Stop_to_Live_Count = 0;
  Stop_to_Rec_Flag = Stop_to_Rec_Count = 0;
  Rec_ReStart_Flag = Rec_ReStart_Count = 0;
}

// Monday 1 ... Sunday 7.
int weekday_today() {
  struct tm t;
  if (!clk::local(clk::now(), &t)) return 0;
  // tm_wday counts Sunday as 0. A 0 is also returned when the local time cannot be read, and it
  // never matches, since the caller treats a day of 0 as none.
  return t.tm_wday == 0 ? 7 : t.tm_wday;
}

void begin_first_record() {
  Record_First_Flag = 1;
  Record_First_Count = 0;
  // The first-record steps are pushed back by this delay.
  V_Delay_Count = Check_Motion_EvtLog_Voice_Out();
}

void first_start_step() {
  // Waits for the card flow to reach 4. The first start then runs only once, since
  // Start_First_Flag moves on.
  if (SdCard_First_Flag == 4 && Start_First_Flag == 0) {
    Start_First_Flag = 1;
    Start_Frist_Count = 0;
    Make_SD_Model_Name_txt_file();
  }
  if (Start_First_Flag != 1) return;
  const int n = ++Start_Frist_Count;
  if (n == kFirstStartGpsTick) {
    Log_Line("[accel] Acc_start_Value : ax=%d ay=%d az=%d \r\n", AccX_start, AccY_start, AccZ_start);
    Gps_Start_Order = 1;
    Gps_Run_Flag = 1;
    // G_acc_detect.state 1 sends ACC_OFF to GPS; any other value sends ACC_ONN.
    Wchar_shm_s_to_g(G_acc_detect.state == 1 ? CMD_NUM_ACC_OFF : CMD_NUM_ACC_ONN);
    Gps_Start_Count++;
    Log_Line("[kr220_start] first start gps_daemon=%d\r\n", Gps_Start_Count);
    runner::system("/system/bin/gps_daemon &");
  }
  const int nodriving = v3Cfg_Run_.nodriving_day;
  if (n == kFirstStartVoiceTick && nodriving != 0 && nodriving == weekday_today())
    Request_Voice_Out(kVoiceNoDriving);
  if (n == (nodriving != 0 ? kFirstStartEndNoDriving : kFirstStartEnd)) {
    Start_Frist_Count = 0;
    Start_First_Flag = 4;
    begin_first_record();
  }
}

void first_record_step(int car_mV) {
  if (Record_First_Flag != 1 && Record_First_Flag != 2) return;
  const int n = ++Record_First_Count;
  const int d = V_Delay_Count;
  if (Record_First_Flag == 1) {
    // Steps run at d+1 to d+5: with d at 0 that is ticks 1 to 5, and with the 45-tick delay ticks
    // 46 to 50.
    if (n == d + 1) {
      Start_Recording_Voice_Selection(Start_byAcc_Flag);
      Set_gpio_value_char(kGpioSupply2, '1');
      Wchar_shm_s_to_g(CMD_NUM_NONE);
      if (Use_LCD_Disp == 1) {
        Init_Value_PageID_All();
        Printf_Value_PageID_All();
        Start_page_kr220_gui__first(&PgInfo_Start);
      }
    } else if (n == d + 2) {
      if (Use_LCD_Disp == 1) Start_page_kr220_Gui__always__Acc(&PgInfo_Start);
    } else if (n == d + 3) {
      // A car battery at or below 8500 mV reboots instead of recording.
      if (car_mV <= kLowBatteryRebootMv) {
        Log_Line("[v3start] Record_First_Flag=1 cbat=%dmV low Reboot Now \r\n", car_mV);
        Power_Off_GpioSet_Now_reboot();
        clk::sleep_ms(200);
      } else {
        Log_Line("[v3start] Call Record cbat=%dmV G_acc_detect.State=%d G_pwr_detect.State=%d\n", car_mV,
                 G_acc_detect.state, G_pwr_detect.state);
        // From here on, flag 2 tells the power-loss flow that a recorder exists.
        Record_First_Flag = 2;
        First_Record_Run();
      }
    }
    return;
  }
  if (n == d + 4) {
    reset_event_enable();
    // While a reboot runs, Wi-Fi is left as it is.
    if (State_Flag.reboot == 0) {
      // Started by power with wifi_on_start set: the Wi-Fi server starts. Started by ignition with
      // Wi-Fi on: Wi-Fi is powered down.
      if (Start_byAcc_Flag == 0 && v3Cfg_Run_.wifi_on_start != 0) {
        Wifi_Server_Flag = 1;
        Wifi_Server_Count = 0;
      } else if (Start_byAcc_Flag != 0 && Wifi_Pwr_State == 1) {
        Wifi_Server_Flag = Wifi_Server_Count = 0;
        Wifi_Power_Off();
        Led_W_Blu.mode = Led_W_Red.mode = 2;
        Request_Voice_Out(kVoiceWifiOff);
        Wifi_Process_On_Flag = 0;
      }
    }
  } else if (n == d + 5) {
    Record_First_Count = 0;
    Record_First_Flag = 4;
  }
}

}  // namespace

void Call_rec_killall() {
  // Sends SIGKILL to all four recorder processes, whichever of them runs; used once the exit
  // handshake ends or gives up.
  runner::system("/usr/bin/killall -9 rtsp_streamer");
  runner::system("/usr/bin/killall -9 drive_recorder");
  runner::system("/usr/bin/killall -9 motion_recorder");
  runner::system("/usr/bin/killall -9 lapse_recorder");
  clk::sleep_ms(10);
}

void Call_rec_start_Always() {
  start_common(kRecTypeDrive, "Call_rec_start_Always");
  // The rear channel is recorded only on two-channel models not set to front only. The script's
  // resolution family follows Rear_Camera_Type.
  const bool rear = Set_Rear_2Ch == 1 && Cfg_T01_Videos_.front_1ch_only != 1;
  const char* script = "/system/app/recff_s1.sh";
  if (rear) script = Rear_Camera_Type == 720 ? "/system/app/recfh_s2.sh" : "/system/app/recff_s2.sh";
  runner::system(script);
  RsErr_F_Flag = 1;
  RsErr_R_Flag = rear ? 1 : 0;
  RsErr_F1_Count = RsErr_F_Count = RsErr_R1_Count = RsErr_R_Count = 0;
}

void Call_rec_start_Motion() {
  start_common(kRecTypeMotion, "Call_rec_start_Motion");
  runner::system(parking_script("/system/app/recff_m1.sh", "/system/app/recff_m2.sh", "/system/app/recfh_m1.sh",
                                "/system/app/recfh_m2.sh"));
  watches_off();
  show_parking_page();
}

void Call_rec_start_Park1fps() {
  start_common(kRecTypePark1fps, "Call_rec_start_Park1fps");
  runner::system(parking_script("/system/app/recff_p1.sh", "/system/app/recff_p2.sh", "/system/app/recfh_p1.sh",
                                "/system/app/recfh_p2.sh"));
  watches_off();
  show_parking_page();
}

void Call_rec_start_rtsp() {
  start_common(kRecTypeRtsp, "Call_rec_start_rtsp");
  runner::system(parking_script("/system/app/rtspff_s1.sh", "/system/app/rtspff_s2.sh", "/system/app/rtspfh_s1.sh",
                                "/system/app/rtspfh_s2.sh"));
  watches_off();
}

void First_Record_Run() {
  if (G_rcam_conn_.state == 1) {
    // A connected rear camera gets its IR output from the configuration and arms the rear-camera
    // watch, which holds back the rear-camera checks until it is cleared.
    Set_gpio_value_char(kGpioRearIr, v3Cfg_Run_.ir_led_R != 0 ? '1' : '0');
    RearCam_OnOff_Flag = 1;
    RearCam_OnOff_Count = 0;
  }
  // Without a detected supply, no recorder starts.
  if (G_pwr_detect.state != 1) return;
  // Ignition state 0 starts drive recording; any other state starts parking recording.
  if (G_acc_detect.state == 0) {
    RunState_start.acc_on = RunState_start.pwr_on = 1;
    Wchar_shm_s_to_r(Start_byAcc_Flag == 0 ? CMD_NUM_PWR_ONN : CMD_NUM_ACC_ONN);
    reset_event_enable();
    Led_F_Blu.mode = ledoff() ? 2 : 3;
    Led_F_Red.mode = 2;
    Call_rec_start_Always();
    return;
  }
  RunState_start.pwr_on = 1;
  RunState_start.acc_on = 0;
  if (Start_byAcc_Flag == 0) {
    Wchar_shm_s_to_r(CMD_NUM_PWR_ONN);
  } else {
    Wchar_shm_s_to_r(CMD_NUM_ACC_OFF);
    Wchar_shm_s_to_g(CMD_NUM_ACC_OFF);
  }
  reset_event_enable();
  Led_F_Blu.mode = ledoff() ? 2 : 7;
  Led_F_Red.mode = 2;
  // A nonzero ParkingMode uses the 1 fps recorder; otherwise the motion recorder starts with a
  // fresh parking event log.
  if (Cfg_T04_DefFun_.ParkingMode != 0) {
    Call_rec_start_Park1fps();
  } else {
    Init_Event_Log_at_Partking_Mode();
    Init_Event_LogSave_at_Partking_Mode();
    Call_rec_start_Motion();
  }
}

void Start_Record_First_Process(int /*cap_mV*/, int car_mV) {
  first_start_step();
  first_record_step(car_mV);
}

void Start_Recording_Voice_Selection(int by_acc) {
  // Only by_acc 1 counts as a start by ignition; the voice then depends on the LCD.
  if (by_acc == 1) {
    if (Use_LCD_Disp == 1)
      v3_voice_out(kVoiceRec, 0);
    else
      Request_Voice_Out(kVoiceDrv);
    return;
  }
  // Without the reboot marker, the plain start voice plays.
  if (!exists("/data/boot_reboot")) {
    Start_byReboot_Flag = 0;
    Request_Voice_Out(kVoiceStartPlain);
    return;
  }
  Start_byReboot_Flag = 1;
  // A reboot after a recording error starts silently.
  if (exists("/data/runs/rec_err_type.txt"))
    runner::system("rm /data/runs/rec_err_type.txt");
  else
    Request_Voice_Out(kVoiceRec);
  // The marker is removed, so the next start is not taken as a reboot.
  runner::system("rm /data/boot_reboot");
}

// Returns a 45-tick delay only when the parking marker was found on a model without an LCD. With
// an LCD the log is removed without a voice.
int Check_Motion_EvtLog_Voice_Out() {
  int delay = 0;
  const int found = exists(kEventParkingMarker) ? 1 : 0;
  if (found != 0) {
    runner::system("rm /data/event_parking.log");
    if (Use_LCD_Disp == 0) {
      Request_Voice_Out(kVoiceEventLog);
      delay = kParkingLogDelay;
    }
  }
  Log_Line("[v3start] event_parking.log file Check.=%d \r\n", found);
  return delay;
}

void Start_page_kr220_Gui__always__Acc(_PageInfo_d1* pg) {
  // After an ignition start, the event log saved on NAND is loaded into a cleared queue, and any
  // entries show the event-log page instead of the plain one.
  if (Start_byAcc_Flag > 0) {
    memset(&EvtLoadQ, 0, sizeof EvtLoadQ);
    if (Load_EventLog_Save_Data_from_Nand(&EvtLoadQ) > 0)
      Start_page_kr220_gui__rec_always__EventLog_byAcc(pg);
    else
      Start_page_kr220_gui__rec_always__no_popup(pg);
  } else {
    Start_page_kr220_gui__rec_always__no_popup(pg);
  }
  Start_RunTh_Gui = 1;
}

// Recorder to streaming: voice 54 comes with the exit, the security LED and the kill 27 ticks
// after it, and streaming 2 ticks later.
void Change_Recorder_to_Live_Streamming() {
  run_exit_change({&Rec_to_Live_Flag, &Rec_to_Live_Count, &Rec_Exit_Live_Flag, &Rec_Exit_Live_Count,
                   "[v3start] Recorder_to_Live start. ", true, true, kKillAfterExit, kEndAfterExit, start_rtsp_fresh});
}

// Streaming to recorder: after the same handshake, the reply cell is cleared and recording starts
// again.
void Change_Live_Streamming_to_Recorder() {
  run_exit_change({&Live_to_Rec_Flag, &Live_to_Rec_Count, &Live_Exit_Rec_Flag, &Live_Exit_Rec_Count,
                   "[v3start] Live_to_Recorder start. ", false, false, kKillAfterExit, kEndAfterExit,
                   live_to_rec_then});
}

// The live changes kill at exit tick 3 and end at 5.
void Change_Live_to_Live_Streamming() {
  run_exit_change({&Live_to_Live_Flag, &Live_to_Live_Count, &Live_Exit_Live_Flag, &Live_Exit_Live_Count,
                   "[v3start] Live_to_Live start. ", false, false, kLiveKillAfterExit, kLiveEndAfterExit,
                   start_rtsp_fresh});
}

void Change_Live_Streamming_Stop_State() {
  run_exit_change({&Live_to_Stop_Flag, &Live_to_Stop_Count, &Live_Exit_Stop_Flag, &Live_Exit_Stop_Count,
                   "[v3start] Live_to_Stop start. ", false, false, kLiveKillAfterExit, kLiveEndAfterExit, nullptr});
}

void Change_Recorder_to_Stop_State() {
  run_exit_change({&Rec_to_Stop_Flag, &Rec_to_Stop_Count, &Rec_Exit_Stop_Flag, &Rec_Exit_Stop_Count,
                   "[v3start] Recorder_to_Stop start. ", true, true, kKillAfterExit, kEndAfterExit, nullptr});
}

// No recorder runs here, so there is no exit handshake: kill at tick 2, streaming at 4.
void Change_Stop_to_Live_Streamming_State() {
  if (Stop_to_Live_Flag != 1) return;
  const int n = ++Stop_to_Live_Count;
  if (n == 2) Call_rec_killall();
  if (n == 4) {
    Stop_to_Live_Flag = Stop_to_Live_Count = 0;
    start_rtsp_fresh();
  }
}

// Kill at 2, reply cell cleared at 4, voice at 6. At 20 come ACC_ONN and the drive recorder, which
// also makes Record_Type_Acc drive.
void Change_Stop_to_Recorder_State() {
  if (Stop_to_Rec_Flag != 1) return;
  const int n = ++Stop_to_Rec_Count;
  if (n == 2) Call_rec_killall();
  if (n == 4) Wchar_shm_r_to_s(CMD_NUM_NONE);
  if (n == 6) {
    Log_Line("[v3start] Stop_to_Recorder Start. ");
    Request_Voice_Out(kVoiceRecAgain);
  }
  if (n == 20) {
    Wchar_shm_s_to_r(CMD_NUM_ACC_ONN);
    Stop_to_Rec_Flag = Stop_to_Rec_Count = 0;
    reset_event_enable();
    Set_Security_Led_State_Now();
    Call_rec_start_Always();
  }
}

namespace {

// The end of the restart's exit: the card log gets the pending line, the
// rear camera is powered again, and the restart phase follows.
void restart_exit_done() {
  // The pending line comes from the rear-camera checks. It is cleared afterwards, so it is written
  // once.
  Rec_ReStart_Flag = 3;
  Rec_ReStart_Count = 0;
  runner::systemf("echo \"%s\" >> /mnt/extsd/zv_log.txt", PoffBoot_save_str);
  PoffBoot_save_str[0] = '\0';
  Set_Rear_Camera__Power_Onn();
}

void restart_exit_phase() {
  if (Rec_Exit_Stop_Flag == 1) {
    // The stop change set the shared pair: its kill phase runs its course.
    const int j = ++Rec_Exit_Stop_Count;
    if (j == kKillAfterExit) {
      Set_Security_Led_State_Now();
      Call_rec_killall();
    }
    if (j == kEndAfterExit) {
      Rec_Exit_Stop_Flag = Rec_Exit_Stop_Count = 0;
      Log_Line("[v3start] Recorder Exit oK, ");
      restart_exit_done();
    }
    return;
  }
  // Same timing as the exit change: order at 1, resend at 10, reply read from 2, give-up at 40.
  const int k = ++Rec_ReStart_Count;
  if (k == 1) {
    exit_order();
    Log_Line("[v3start] Recorder_to_Stop_and_RecReStart start. Rec exit order now ");
  }
  if (k == kExitResendTick) Wchar_shm_s_to_r(CMD_NUM_EXIT);
  const bool ack = k >= kExitAckFirstTick && Rchar_shm_r_to_s() == CMD_NUM_EXIT;
  if (!ack && k < kExitGiveUpTick) return;
  Log_Line(ack ? "[v3start] rec_exit ok, Rec_Exit_Stop_Flag=1. "
               : "[v3start] Rec_to_Stop_Count==40, rec_exit set_ok, Rec_Exit_Stop_Flag=1. ");
  // The shared pair is marked, but there is no kill phase here; phase 3 kills at its tick 2.
  Rec_Exit_Stop_Flag = 1;
  Rec_Exit_Stop_Count = 1;
  restart_exit_done();
}

// Kill at 2, reply cell cleared at 5, and the restart at 60, which is 3 s at 50 ms a tick.
void restart_phase() {
  const int n = ++Rec_ReStart_Count;
  if (n == kRestartKillTick) Call_rec_killall();
  if (n == kRestartClearTick) Wchar_shm_r_to_s(CMD_NUM_NONE);
  if (n != kRestartStartTick) return;
  Log_Line("[v3start] Recorder_to_Stop_and_RecReStart ");
  // The video-loss counter read now becomes the baseline, so the loss limit counts only losses
  // after the restart.
  RearVLoss_addLimit = Load_Int_Value_From_Text_File("/proc/tp2825_videoloss", 4);
  Wchar_shm_s_to_r(CMD_NUM_ACC_ONN);
  Rec_ReStart_Flag = Rec_ReStart_Count = 0;
  reset_event_enable();
  Set_Security_Led_State_Now();
  // For streaming or no type, nothing is restarted, though the flags are still cleared.
  switch (Record_Type_Acc) {
    case kRecTypeDrive:
      Call_rec_start_Always();
      break;
    case kRecTypeMotion:
      Call_rec_start_Motion();
      break;
    case kRecTypePark1fps:
      Call_rec_start_Park1fps();
      break;
    default:
      break;
  }
}

}  // namespace

void Change_Recorder_to_Stop_and_ReStart_Record() {
  // A requester sets 1. The first tick only moves to phase 2 and clears the shared exit pair;
  // phase 2 exits the recorder and phase 3 restarts it.
  switch (Rec_ReStart_Flag) {
    case 1:
      Rec_ReStart_Flag = 2;
      Rec_ReStart_Count = 0;
      Rec_Exit_Stop_Flag = Rec_Exit_Stop_Count = 0;
      Log_Line("[v3start] Recorder_to_Stop_and_RecReStart restart. ");
      return;
    case 2:
      restart_exit_phase();
      return;
    case 3:
      restart_phase();
      return;
    default:
      return;
  }
}

// The phone app's orders (Start_Rtsp_Order, Stop_Order_live_rec_All) live in wifi.cpp.

void Init_Value_Rec_Control() {
  clear_all_requests();
  RecType_for_EvtLog = 0;
  Start_Frist_Count = Record_First_Count = V_Delay_Count = 0;
  Start_byReboot_Flag = 0;
}
