// Ignition and parking flows: driving to parking recording and back, the
// mode switch, the parking cut-offs and the long-term ignition watch.
#include <cstdio>

#include "clock.h"
#include "cmd_num.h"
#include "config_record.h"
#include "controller_globals.h"
#include "event_log.h"
#include "gpio.h"
#include "gps_module.h"
#include "gps_supervision.h"
#include "gui_popup.h"
#include "led.h"
#include "log_line.h"
#include "model_table.h"
#include "order_cells.h"
#include "page_packet.h"
#include "power_flows.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "run_tables.h"
#include "runner.h"
#include "step_records.h"
#include "threads.h"
#include "time_base.h"
#include "util_files.h"
#include "voice.h"

namespace {

// Voice prompt ids handed to Request_Voice_Out and v3_voice_out.
constexpr int kVoiceRec = 1;
constexpr int kVoiceDrv = 2;
constexpr int kVoicePark = 3;
constexpr int kVoicePowerOff = 28;
constexpr int kVoiceRecAgain = 53;

// GPIO numbers for Set_gpio_value_char. Driving kGpioDcDcHold to '0' is how both the mode-2
// key-off and parking_cut drop the supply when Set_PMode_Sw is not 1.
constexpr int kGpioDcDcHold = 45;
constexpr int kGpioSupply2 = 68;
constexpr int kGpioRearIr = 200;

// Turns park_wait_sec into the tick count w that the key-off flows run on: a 5 s wait gives w =
// 100.
constexpr int kTicksPerSecond = 20;
// With w = 100 the mode-1 exit order goes out at n = 101. Without a reply it is sent again at n =
// 160, the first n above w + 59.
constexpr int kMode1AckTimeOut = 59;   // ticks after the exit order
constexpr int kMode1WaitEnd = 20;
constexpr int kMode1SaveTimeOut = 60;  // the handshakes' save time-out
// Key-on schedule in Count_Step.key_onn ticks: the exit order at 10, the handshake from 11, the
// recorder killed at 60, and the flow ended without condition at 61.
constexpr int kAccOnExitTick = 10;
constexpr int kAccOnKillTick = 60;
// Phase 2 of run_handshake ends on its 20th call, when the count passes this.
constexpr int kHandshakeEnd = 19;
// Limits for the LongTm counters, which rise by one per call of the long-term check. The
// ignition-off limit is park_wait_sec plus kLongTermAccOffExtraS.
constexpr int kLongTermAccOnS = 10;
constexpr int kLongTermAccOffExtraS = 10;

// Positions returned by switch_mode. kModeNone makes the key-off flow pause without counting.
enum { kModeNone = 0, kMode1 = 1, kMode2 = 2 };

bool supply_and_acc() { return RunState_start.pwr_on == 1 && RunState_start.acc_on == 1; }

// Asks the recorder to exit over the s-to-r channel and clears Record_Type_Def. The reply is
// polled later through Rchar_shm_r_to_s by run_handshake or acc_off_mode1.
void exit_order() {
  Wchar_shm_s_to_r(CMD_NUM_EXIT);
  Record_Type_Def = 0;
}

// Switch levels 0/1 are mode 1, 1/0 mode 2; equal levels are no position.
int switch_mode() {
  const int m1 = G_acc_mode1_.state, m2 = G_acc_mode2_.state;
  if (m1 == 0 && m2 == 1) return kMode1;
  if (m1 == 1 && m2 == 0) return kMode2;
  return kModeNone;
}

// Mode 2 is the engine's read-then-off state, so these four go dark without rewriting nodes that
// are already off.
void gps_and_rec_leds_off() { Led_G_Blu.mode = Led_G_Red.mode = Led_R_Blu.mode = Led_R_Red.mode = 2; }

// GPS and record LEDs go back to blue off and red on when the ignition returns.
void gps_and_rec_leds_on_again() {
  Led_G_Blu.mode = 2;
  Led_G_Red.mode = 3;
  Led_R_Blu.mode = 2;
  Led_R_Red.mode = 3;
}

// Exit-and-save handshake: exit acknowledgement (or its time-out), then the
// configuration write by thread A1 (or its time-out), then 20 ticks.
struct Handshake {
  // Phase of the handshake: 0 waits for the exit reply, 1 for the configuration write, 2 is the
  // closing wait.
  int* flag;
  // Calls since the last phase change. It is zeroed at each change, so every time-out counts from
  // its own phase.
  int* count;
  int ack_timeout;
  int save_timeout;
  const char* ack_line;
  const char* timeout_line;
};

// 1 when the flow's end is due.
bool run_handshake(const Handshake& h) {
  // Every call counts first, so the phase-0 time-out falls on call ack_timeout. The call that
  // changes phase always returns false.
  const int c = ++*h.count;
  if (*h.flag == 0) {
    if (Rchar_shm_r_to_s() == CMD_NUM_EXIT) {
      *h.flag = 1;
      *h.count = 0;
      Set_Security_Led_State_Now();
      Log_Line("%s", h.ack_line);
    } else if (c >= h.ack_timeout) {
      Wchar_shm_s_to_r(CMD_NUM_EXIT);
      *h.flag = 1;
      *h.count = 0;
      Set_Security_Led_State_Now();
      Log_Line("%s", h.timeout_line);
    }
    return false;
  }
  if (*h.flag == 1) {
    // On the second call of phase 1, pending configuration is handed to the writer with
    // Config_Write_Flag = 1. With nothing pending, the phase is skipped and a leftover done mark
    // of 2 is cleared without touching any other value.
    if (c == 2) {
      if (Need_Save_Config > 0) {
        Need_Save_Config = 0;
        Config_Write_Flag = 1;
      } else {
        *h.flag = 2;
        *h.count = 0;
        int written = 2;
        Config_Write_Flag.compare_exchange_strong(written, 0);
      }
    } else if (Config_Write_Flag.load() == 2 || c >= h.save_timeout) {
      Config_Write_Flag = 0;
      *h.count = 0;
      *h.flag = 2;
    }
    return false;
  }
  // Example: a reply on call 1 and nothing to save give false on calls 1-3 (phase 1 ends on call
  // 3) and true on call 23, when the phase-2 count reaches 20.
  return *h.flag == 2 && c > kHandshakeEnd;
}

void wifi_off_at_key_off() {
  // Sets Wifi_Server_Flag to 2 with a zero count, and clears the key-off exit and wait trackers so
  // acc_off_mode1 starts clean.
  Wifi_Server_Flag = 2;
  Wifi_Server_Count = 0;
  AccOff_RecExit_Flag = AccOff_RecExit_Count = PoffBoot_Wait_Flag = PoffBoot_Wait_Count = 0;
}

void supply_outputs_on() {
  // The rear IR level follows the ir_led_R setting. The DC/DC hold and second supply are raised so
  // the board stays powered while recording restarts.
  Set_gpio_value_char(kGpioRearIr, v3Cfg_Run_.ir_led_R != 0 ? '1' : '0');
  Set_Rear_Camera__Power_Onn();
  Set_gpio_value_char(kGpioDcDcHold, '1');
  Set_gpio_value_char(kGpioSupply2, '1');
}

void start_parking_recording(bool kill_first) {
  // Marks the key-off flow finished (4) and darkens every record. The front blue LED is the
  // exception when ledoff is 0: it then blinks in mode 7.
  State_Flag.step_key_off = 4;
  Led_R_Blu.mode = Led_R_Red.mode = Led_G_Blu.mode = Led_G_Red.mode = 2;
  Led_W_Blu.mode = Led_W_Red.mode = Led_A_Blu.mode = Led_A_Red.mode = 2;
  if (Cfg_T05_AddFun_.ledoff != 0)
    Led_F_Blu.mode = 2;
  else if (Led_F_Blu.mode != 7)
    Led_F_Blu.mode = 7;
  Led_F_Red.mode = 2;
  if (kill_first) Call_rec_killall();
  Event_Enable_Falg = Event_Enable_Count = 0;
  Request_Voice_Out(kVoicePark);
  // The ACC_OFF order goes to both the g and r channels before the recorder starts. ParkingMode
  // non-zero picks the 1 fps recorder; zero picks the motion recorder with fresh parking event
  // logs.
  Wchar_shm_s_to_g(CMD_NUM_ACC_OFF);
  Wchar_shm_s_to_r(CMD_NUM_ACC_OFF);
  if (v3Cfg_Run_.ParkingMode != 0) {
    Call_rec_start_Park1fps();
  } else {
    Init_Event_Log_at_Partking_Mode();
    Init_Event_LogSave_at_Partking_Mode();
    Call_rec_start_Motion();
  }
}

void acc_off_mode1(int n, int w) {
  // n counts ticks since the flow latched and w is the park wait in ticks. Tick 1 tells both peers
  // of the key-off, tick w prepares the save, and tick w+1 orders the recorder's exit.
  if (n == 1) {
    Wchar_shm_s_to_r(CMD_NUM_ACC_OFF);
    Wchar_shm_s_to_g(CMD_NUM_ACC_OFF);
    Init_Value_after_Key_Off();
    Log_Line("[v3start] ACC_MODE_1 Process start \r");
    wifi_off_at_key_off();
  }
  // Driving recording ran through the park wait. With NightTime 0 the GPS is powered down here;
  // otherwise Init_Value_after_Key_Off left it ordered on.
  if (n == w) {
    State_Flag.step_key_off = 3;
    Check_Config_Save_Acc_Off();
    AccOff_RecExit_Flag = AccOff_RecExit_Count = PoffBoot_Wait_Flag = PoffBoot_Wait_Count = 0;
    if (Use_LCD_Disp == 1) Image_Order_PopUp__Now_motion_recorder(&PgInfo_Start);
    if (v3Cfg_Run_.NightTime == 0) {
      Gps_Power_Off();
      gps_and_rec_leds_off();
    }
  }
  if (n == w + 1) {
    // A marker file is written before the recorder is told to exit.
    runner::system("echo 1 > /data/boot_acc_on");
    Log_Line("[v3start] ACC_MODE_1 Acc_Off Make boot_acc_on ");
    clk::sleep_ms(10);
    exit_order();
    // Check_Config_Save_Acc_Off set PoffBoot_exit_rec to 1 at tick w, so the reply is normally
    // awaited. A value of zero or less skips the wait.
    if (PoffBoot_exit_rec <= 0) {
      AccOff_RecExit_Flag = 1;
      Log_Line("[v3start] ACC_MODE_1 cnt=3 ReBoot_exit_rec=0, AccOff_RecExit_Flag=1. ");
    } else {
      AccOff_RecExit_Flag = 0;
      Log_Line("[v3start] ACC_MODE_1 Send rec exit order AccOff_RecExit_Flag=0 ");
    }
  }
  // Reply wait: with w = 100 the order went out at 101, and replies are read from 102 onward.
  if (PoffBoot_exit_rec > 0 && AccOff_RecExit_Flag == 0 && n > w + 1) {
    if (Rchar_shm_r_to_s() == CMD_NUM_EXIT) {
      AccOff_RecExit_Flag = 1;
      AccOff_RecExit_Count = 0;
      Set_Security_Led_State_Now();
      Log_Line("[v3start] ACC_MODE_1 rec_exit ok, AccOff_RecExit_Flag=1. ");
    } else if (n > w + kMode1AckTimeOut) {
      Wchar_shm_s_to_r(CMD_NUM_EXIT);
      AccOff_RecExit_Flag = 1;
      AccOff_RecExit_Count = 0;
      Set_Security_Led_State_Now();
      Log_Line("[v3start] ACC_MODE_1 Count_Step.key_off == (offCount+40) && (AccOff_RecExit_Flag == 0 --> 1) ");
    }
  }
  // Each tick in this state feeds the count to PowerOff_and_Reboot_After_Rec_Exit, whose result
  // decides when the closing wait starts.
  if (AccOff_RecExit_Flag == 1) {
    AccOff_RecExit_Count++;
    PoffBoot_Wait_Flag = PowerOff_and_Reboot_After_Rec_Exit(AccOff_RecExit_Count);
    // No other end bounds this flow: a write that never completes is given
    // up at the handshakes' save time-out.
    if (PoffBoot_Wait_Flag != 1 && AccOff_RecExit_Count >= kMode1SaveTimeOut) {
      Config_Write_Flag = 0;
      PoffBoot_Wait_Flag = 1;
    }
  }
  if (PoffBoot_Wait_Flag == 1) {
    // Setting the exit flag to 2 stops the counting above. After 20 more ticks the recorder is
    // switched, which also clears State_Flag.key_off and so ends this flow.
    AccOff_RecExit_Flag = 2;
    if (++PoffBoot_Wait_Count == kMode1WaitEnd) {
      PoffBoot_Wait_Flag = 2;
      Log_Line("[v3start] ACC_MODE_1 PoffBoot_Wait_Count == 20 ok, Acc_off Now. \r\n\n");
      AccOff_Rec_Change_to_motion();
    }
  }
}

void acc_off_mode2(int n, int w) {
  if (n == 1) {
    Log_Line("[v3start] ACC_MODE_2 Process start \r");
    Wchar_shm_s_to_r(CMD_NUM_ACC_OFF);
    Wchar_shm_s_to_g(CMD_NUM_ACC_OFF);
    Init_Value_after_Key_Off();
    wifi_off_at_key_off();
  }
  // When Set_PMode_Sw is not 1, tick w releases the DC/DC hold and stops the flow, and
  // PwrOff_from_mode records the cause.
  if (Set_PMode_Sw != 1) {
    if (n != w) return;
    Gps_Power_Off();
    gps_and_rec_leds_off();
    State_Flag.step_key_off = 4;
    Log_Line("[v3start] ACC_MODE_2 Process DC/DC Off Now \r");
    Set_gpio_value_char(kGpioDcDcHold, '0');
    State_Flag.key_off = 0;
    Count_Step.key_off = 0;
    PwrOff_from_mode = P_FROM_ACC_MODE2;
    return;
  }
  // With Set_PMode_Sw at 1, tick w orders the exit, and from w+1 the handshake runs with 60-tick
  // time-outs, ending in AccOff_and_PowerOff_Now_or_Reboot(1).
  if (n == w) {
    State_Flag.step_key_off = 3;
    Check_Config_Save_Acc_Off();
    exit_order();
    AccOff_RecExit_Flag = AccOff_RecExit_Count = 0;
    return;
  }
  if (n < w) return;
  const Handshake h{&AccOff_RecExit_Flag, &AccOff_RecExit_Count, 60, 60,
                    "[v3start] ACC_MODE_2 rec_exit ok, AccOff_RecExit_Flag=1. ",
                    "[v3start] ACC_MODE_2 Count_Step.key_off == (offCount+40) && (AccOff_RecExit_Flag == 0 --> 1) "};
  if (!run_handshake(h)) return;
  State_Flag.step_key_off = 4;
  Record_Type_Def = 0;
  AccOff_and_PowerOff_Now_or_Reboot(1);
}

void acc_on_end(const char* line) {
  // Clears the state of both flows, then ends in Acc_Onn_Now_reboot__Check_Acc_Off_again, which
  // reboots unless the ignition dropped again.
  State_Flag.step_key_onn = 4;
  Count_Step.key_onn = 0;
  State_Flag.key_onn = 0;
  State_Flag.step_key_off = 0;
  Log_Line("%s", line);
  Check_Motion_EventLog_Save_for_Voice();
  if (Use_LCD_Disp == 1) v3_voice_out(kVoiceDrv, 0);
  Acc_Onn_Now_reboot__Check_Acc_Off_again();
}

// Supply cut by a parking limit: through the recorder's exit on boards that
// hold themselves up, else by releasing the DC/DC hold.
void parking_cut(const char* exit_line, const char* hold_line, int cause) {
  // Clearing park_time keeps Check_ParkingMode_PowerOff_TimeOut from firing again.
  State_Flag.park_time = 0;
  if (Set_PMode_Sw == 1) {
    Log_Line("%s", exit_line);
    // Only the first cut arms park_poff = 1, which Check_ParkingMode_PowerOff__step_park_poff
    // turns into the exit handshake and shutdown.
    if (State_Flag.park_poff != 0) return;
    State_Flag.park_poff = 1;
    Count_Step.park_poff = 0;
    PoffBoot_exit_rec = 1;
    PoffBoot_save_cfg = 1;
    PoffBoot_type_set = 0;
    return;
  }
  Log_Line("%s", hold_line);
  Set_gpio_value_char(kGpioDcDcHold, '0');
  PwrOff_from_mode = cause;
}

void long_term_card_line(const char* fmt) {
  char now[64];
  GetReal_yearmmdd_hhmmss_usec(now);
  // The timestamp fills the format's %s. snprintf truncates to the size of PoffBoot_save_str, and
  // the line is appended to the card log by a shell echo.
  snprintf(PoffBoot_save_str, sizeof PoffBoot_save_str, fmt, now);
  runner::systemf("echo \"%s\" >> /mnt/extsd/zv_log.txt", PoffBoot_save_str);
}

}  // namespace

void Init_Value_after_Key_Off() {
  // Mileage goes to NAND at key-off. The GPS stays ordered on only with NightTime 1, and the
  // speeds read zero while parked.
  Save_Gps_Mileage_to_Nand_m(GpsHd.mileage);
  Gps_Start_Order = v3Cfg_Run_.NightTime == 1 ? 1 : 0;
  GpsHd.prevSpeedKmh = 0;
  GpsHd.speedKmh = 0;
}

void Init_Value_after_Key_Onn() {
  // Trip and top speed restart for each drive. Gps_Start_Order 1 with a zero start count re-arms
  // the GPS watch.
  GpsHd.tripMeter = 0;
  GpsHd.maxSpeedKmh = 0;
  Gps_Start_Order = 1;
  Gps_Start_Count = 0;
}

void Check_Config_Save_Acc_Off() {
  // Flags for the power-off or reboot path: the recorder always exits, and the configuration is
  // saved only when Need_Save_Config is positive.
  PoffBoot_exit_rec = 1;
  PoffBoot_save_cfg = Need_Save_Config > 0 ? 1 : 0;
  PoffBoot_type_set = 1;
}

void AccOff_Rec_Change_to_motion() {
  // Ends the key-off flow and restarts recording on a killed recorder. It starts driving recording
  // if supply and ignition are both back on, otherwise parking recording without a second kill.
  State_Flag.key_off = 0;
  Count_Step.key_off = 0;
  supply_outputs_on();
  Call_rec_killall();
  if (supply_and_acc()) {
    State_Flag.step_key_off = 0;
    Wchar_shm_s_to_r(CMD_NUM_ACC_ONN);
    Request_Voice_Out(kVoiceRec);
    Event_Enable_Falg = Event_Enable_Count = 0;
    Call_rec_start_Always();
    return;
  }
  start_parking_recording(false);
}

void Motion_Again_Acc_Off_State() {
  // Used when the ignition reads off again after a key-on. The recorder is killed before parking
  // recording starts.
  State_Flag.key_off = 0;
  Count_Step.key_off = 0;
  supply_outputs_on();
  State_Flag.step_key_onn = 0;
  start_parking_recording(true);
}

void Record_Again_Acc_Onn_State() {
  Call_rec_killall();
  Wchar_shm_s_to_r(CMD_NUM_ACC_ONN);
  Request_Voice_Out(kVoiceRecAgain);
  Event_Enable_Falg = Event_Enable_Count = 0;
  Call_rec_start_Always();
}

void Acc_Onn_Now_reboot__Check_Acc_Off_again() {
  // The ignition is read again after 20 ms. Supply on with ignition off goes back to parking; any
  // other state reboots.
  clk::sleep_ms(20);
  if (RunState_start.pwr_on == 1 && RunState_start.acc_on == 0) {
    Motion_Again_Acc_Off_State();
    return;
  }
  Power_Off_GpioSet_Now_reboot();
}

void Step_Process_ACC_Off() {
  // Another module sets step_key_off to 1. The first call latches it to 2 and starts the flow
  // count and the parking timer.
  if (State_Flag.step_key_off == 1) {
    State_Flag.step_key_off = 2;
    State_Flag.key_off = 1;
    State_Flag.park_time = 1;
    Count_Step.key_off = 0;
    Timer_1sec.park_time = 0;
  }
  if (State_Flag.key_off == 0) return;
  const int mode = switch_mode();
  if (mode == kModeNone) return;  // the switch between positions: wait
  const int n = ++Count_Step.key_off;
  // Ticks spent with the switch between positions are not counted, so the whole schedule only
  // shifts later.
  const int w = Cfg_V04_DefFun_.park_wait_sec * kTicksPerSecond;
  if (mode == kMode1)
    acc_off_mode1(n, w);
  else
    acc_off_mode2(n, w);
}

void Step_Process_ACC_Onn() {
  // Same latch as the key-off flow: 1 becomes 2, and the counters and parking timer restart.
  if (State_Flag.step_key_onn == 1) {
    State_Flag.key_onn = 1;
    State_Flag.step_key_onn = 2;
    State_Flag.park_time = 0;
    Count_Step.key_onn = 0;
    Timer_1sec.park_time = 0;
  }
  if (State_Flag.key_onn == 0) return;
  const int n = ++Count_Step.key_onn;
  Log_Line("[v3start] %s Count_Step.key_onn=%d \n", "Step_Process_ACC_Onn", n);
  // step_key_off below 3 means the key-off flow had not yet reached tick w, where it sets 3.
  if (State_Flag.step_key_off < 3) {
    // Back within the parking delay: driving recording never stopped.
    Log_Line("[v3start] AccOff_to_AccOnn again ok \r");
    Wchar_shm_s_to_r(CMD_NUM_ACC_ONN);
    State_Flag.step_key_onn = 4;
    State_Flag.step_key_off = 0;
    State_Flag.key_onn = Count_Step.key_onn = State_Flag.key_off = Count_Step.key_off = 0;
    return;
  }
  // Tick 1 restores the outputs that the key-off flow dropped and powers the GPS back on.
  if (n == 1) {
    State_Flag.step_key_onn = 3;
    Set_Rear_Camera__Power_Onn();
    Set_gpio_value_char(kGpioDcDcHold, '1');
    Set_gpio_value_char(kGpioSupply2, '1');
    Wchar_shm_s_to_r(CMD_NUM_ACC_ONN);
    Gps_Power_Onn();
    gps_and_rec_leds_on_again();
    Init_Value_after_Key_Onn();
  }
  if (n == kAccOnExitTick) {
    AccOnn_RecExit_Flag = AccOnn_RecExit_Count = 0;
    exit_order();
  }
  if (n == kAccOnKillTick) Call_rec_killall();
  // Example: an exit reply at n = 11 with nothing to save ends the handshake at n = 33. A stalled
  // handshake is cut at 60 by killing the recorder, and the flow ends at 61.
  if (n > kAccOnKillTick) {
    acc_on_end("[v3start] rec_exit ok, cnt=60 config_save_fail. AccOnn_RecExit_Flag=1. Reboot Now ");
    return;
  }
  if (n <= kAccOnExitTick) return;
  const Handshake h{&AccOnn_RecExit_Flag, &AccOnn_RecExit_Count, 40, 60,
                    "[v3start] rec_exit ok, AccOnn_RecExit_Flag=0_to_1. ",
                    "[v3start] rec_exit wait=40, AccOnn_RecExit_Flag= 0_to_1) "};
  if (run_handshake(h)) acc_on_end("[v3start] rec_exit ok, AccOnn_RecExit_Flag=2. Reboot Now ");
}

void Check_ACC_Mode1_to_Mode2_Change() {
  // Acts only on a change from Acc_Mode_Old, and only a move to mode 2 while parked leads to a
  // reboot.
  const int pos = switch_mode();
  if (pos == Acc_Mode_Old) return;
  Acc_Mode_Old = pos;
  if (pos == kMode2) {
    Log_Line("[v3start]ACC_Mode1_to_Mode2 Change Now.\r");
    if (RunState_start.pwr_on == 1 && RunState_start.acc_on == 0) Change_Acc_Mode1_to_Mode2_at_AccOff_state();
  } else if (pos == kMode1) {
    Log_Line("[v3start]ACC_Mode2_to_Mode1 Change Now.\r");
  }
}

void Change_Acc_Mode1_to_Mode2_at_AccOff_state() {
  // State_Flag.reboot stops a second arming. The PoffBoot flags match those of
  // Check_Config_Save_Acc_Off.
  if (State_Flag.reboot != 0) return;
  State_Flag.reboot = 1;
  Count_Step.reboot = 0;
  PoffBoot_exit_rec = 1;
  PoffBoot_save_cfg = Need_Save_Config > 0 ? 1 : 0;
  PoffBoot_type_set = 1;
  Log_Line("[v3start]ACC_Mode1_to_Mode2_Change,State_Flag.reboot = 1, PowerOff Start \r");
}

void Check_ParkingMode_PowerOff_TimeOut() {
  // Applies only while the parking timer runs, the ignition is off, a time limit is chosen
  // (off_time_idx at least 1) and parking_ext_power is 0.
  if (State_Flag.park_time < 1 || RunState_start.acc_on != 0) return;
  if (Cfg_T05_AddFun_.off_time_idx < 1 || Cfg_T05_AddFun_.parking_ext_power != 0) return;
  if (Timer_1sec.park_time < Cfg_V05_AddFun_.off_tsec) return;
  parking_cut("[v3start] No Super Cap Mode PowerOff_Time Poff Now. \r",
              "[v3start] Cfg_V05_AddFun_.off_tsec Off start = P_FROM_PARK_TIME !", P_FROM_PARK_TIME);
}

void Check_ParkingMode_PowerOff_LowVolt() {
  // low_volt is consumed on every call, so a report that comes while the ignition is on, or with
  // external parking power, is dropped.
  if (State_Flag.low_volt < 1) return;
  if (RunState_start.acc_on == 0 && Cfg_T05_AddFun_.parking_ext_power == 0)
    parking_cut("[v3start] No Super Cap Mode LowVolt Poff Now. \r",
                "[v3start] ParkingMode_PowerOff_LowVolt Off start! = P_FROM_PARK_LOWVOLT ", P_FROM_PARK_LOWVOLT);
  State_Flag.low_volt = 0;
}

void Check_ParkingMode_PowerOff__step_park_poff() {
  // parking_cut's request (1) becomes 3 once the exit is ordered, so the order goes out only once.
  // The handshake then uses 40- and 60-tick time-outs.
  if (State_Flag.park_poff == 1) {
    State_Flag.park_poff = 3;
    exit_order();
    AccOff_RecExit_Flag = AccOff_RecExit_Count = 0;
  }
  if (State_Flag.park_poff != 3) return;
  const Handshake h{&AccOff_RecExit_Flag, &AccOff_RecExit_Count, 40, 60,
                    "[v3start] at ParkingMode rec_exit ok, AccOff_RecExit_Flag=1. ",
                    "[v3start] at ParkingMode Count_Step.key_off && (AccOff_RecExit_Flag == 0 --> 1) "};
  if (!run_handshake(h)) return;
  State_Flag.park_poff = 4;
  State_Flag.step_key_off = 0;
  Log_Line("[v3start] %s at ParkingMode rec_exit ok, AccOff, DC/DC Off Now. \r\n\n\n",
           "Check_ParkingMode_PowerOff__step_park_poff");
  // At the handshake's end the reboot marker is removed before the power-off voice and the
  // shutdown.
  Check_Motion_EventLog_Save_for_Voice();
  Remove_file_boot_reboot();
  v3_voice_out(kVoicePowerOff, 0);
  Power_Off_GpioSet_Now_shutdown();
}

void Check_LongTerm_Acc__motion_recorder_fail_state() {
  char now[64];
  // Each check fires once: flag 1 counts calls, and 2 stops the count once the limit passes,
  // whether or not the record type calls for action.
  if (LongTm_AccOnn_Flag == 1 && ++LongTm_AccOnn_Count > kLongTermAccOnS) {
    LongTm_AccOnn_Flag = 2;
    if (Record_Type_Acc == 2 || Record_Type_Acc == 4) {
      // Parking recording still runs with the ignition on.
      long_term_card_line("%s Check_LongTerm_Acc on_\r");
      Log_Line("[v3start] %s isLongAccOn=P_ONN & REC_TYPE_MOTION = Reboot Now.\r\n", GetReal_yearmmdd_hhmmss_usec(now));
      Power_Off_GpioSet_Now_reboot();
    }
  }
  // Ignition off for more than park_wait_sec + 10 counts while type 1 or 5 is recorded switches to
  // parking recording, as the key-off flow would.
  if (LongTm_AccOff_Flag == 1 &&
      ++LongTm_AccOff_Count > Cfg_V04_DefFun_.park_wait_sec + kLongTermAccOffExtraS) {
    LongTm_AccOff_Flag = 2;
    if (Record_Type_Acc == 1 || Record_Type_Acc == 5) {
      long_term_card_line("%s Check_LongTerm_Acc off\r");
      Log_Line("[v3start] %s isLongAccOn=P_OFF & REC_TYPE_ALWAYS = kill & motion start. park_wait=%d \r\n",
               GetReal_yearmmdd_hhmmss_usec(now), Cfg_V04_DefFun_.park_wait_sec);
      AccOff_Rec_Change_to_motion();
    }
  }
}
