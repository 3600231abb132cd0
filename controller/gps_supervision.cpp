/*
 * Watches gps_daemon from the controller's 200 ms step. Each step reads the packet gps_daemon
 * leaves in shared memory, writes four zero bytes back, normalises status and hemispheres and
 * debounces fix changes. Two watchdogs, one fed by the raw status and one by the packet's alive
 * marks, order gps_daemon to exit through s_to_g and restart it four calls later. They share
 * Gps_Start_Count to raise gps_fail_flag after repeated restarts. Make_Gps_Led_State turns the
 * status, GPS power and ADAS state into LED modes.
 */
#include "gps_supervision.h"

#include <cstring>

#include "clock.h"
#include "gps_module.h"
#include "gps_packet.h"
#include "led.h"
#include "log_line.h"
#include "order_cells.h"
#include "recorder_status.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "step_records.h"

int Gps_Start_Order = 0;
int Gps_Reset_State = 0;
int Gps_Start_Count = 0;
int Gps_Valid_First_Flag = 0;
int GpsV_reset_state = 0;

namespace {

constexpr int kPktMissingLimit = 25;   // 5 s of 200 ms calls
constexpr int kUartSilentLimit = 15;   // 3 s
constexpr int kRestartWaitCalls = 4;   // 800 ms after the exit order
constexpr int kPktFailStarts = 3;
constexpr int kUartFailStarts = 2;
constexpr int kFixDebounce = 5;

int fix_state = 0;  // 0 lost, 1 fixed
int fix_count = 0;

// Both watchdogs wait on the one Gps_Run_Flag: an exit order or a restart
// by either starts both waits afresh, so a wait left over from the other
// watchdog never kills gps_daemon before its four ticks to exit.
void clear_restart_waits() {
  GpsTimer.pkt_restart_wait = 0;
  GpsTimer.uart_restart_wait = 0;
}

// Kills and starts gps_daemon with a fresh ignition order.
void restart_gps_daemon(int32_t* count, int fail_over, const char* line) {
  *count = 0;
  clear_restart_waits();
  Gps_Run_Flag = 1;
  Gps_Reset_State = 1;
  // gps_daemon gets the current ignition order, '3' for on and else '4', before it is killed and
  // started again.
  Wchar_shm_s_to_g(RunState_start.acc_on == 1 ? '3' : '4');
  runner::system("/usr/bin/killall -9 gps_daemon");
  Gps_Start_Count++;
  // Gps_Start_Count is shared by both watchdogs and is also cleared by init, by a fix in
  // Make_Gps_Led_State and by the status watchdog's recovery. With fail_over 3, the fourth count
  // sets gps_fail_flag, which stops the packet watchdog.
  if (Gps_Start_Count > fail_over) Cfg_V04_DefFun_.gps_fail_flag = 1;
  clk::sleep_ms(10);
  Log_Line(line, Gps_Start_Count);
  runner::system("/system/bin/gps_daemon &");
}

// The exit order: gps_daemon is told to stop and believed stopped.
void order_exit(int32_t* count) {
  *count = 0;
  clear_restart_waits();
  Gps_Run_Flag = 0;
  Wchar_shm_s_to_g('1');
  Gps_Reset_State = 1;
}

void set_leds(uint8_t g_blu, uint8_t g_red) {
  Led_G_Blu.mode = g_blu;
  Led_G_Red.mode = g_red;
}
void set_adas_leds(uint8_t a_blu, uint8_t a_red) {
  Led_A_Blu.mode = a_blu;
  Led_A_Red.mode = a_red;
}

}  // namespace

void Init_Value_Gps_Supervision() {
  Gps_Start_Order = 0;
  Gps_Reset_State = 0;
  Gps_Start_Count = 0;
  Gps_Valid_First_Flag = 0;
  GpsV_reset_state = 0;
  fix_state = fix_count = 0;
}

void Gps_Packet_Step_200ms() {
  // The status watchdog gets this raw value because normalising turns any unknown byte into 'V',
  // which would make every packet look alive to it.
  const int raw_status = Read_Gps_Packet_Data_S(&GpsHd);
  GpsHd.gpsFailed = static_cast<uint8_t>(Cfg_V04_DefFun_.gps_fail_flag);
  Check_Gps_Valid_State_S(&GpsHd);
  Check_Gps_Fix_Loss_State_Change(&GpsHd);
  // During power-off or reboot the packet is still read and normalised, but no watchdog counts or
  // restarts gps_daemon.
  if (State_Flag.pwr_off != 0 || State_Flag.reboot != 0) return;
  Monitoring_Gps_Uart_Fail_for_Start(raw_status);
  Monitoring_Gps_Packet_Read_Fail_for_gps_daemon(GpsHd.aliveMark1, GpsHd.aliveMark2);
}

int Read_Gps_Packet_Data_S(Gps_PsData* gps) {
  Read__shm_packet_gps(gps, kGpsPacketSize);
  static const uint8_t zeros[4] = {};
  Write_shm_packet_gps(zeros, sizeof zeros);
  return static_cast<unsigned char>(gps->status);
}

int Check_Gps_Valid_State_S(Gps_PsData* gps) {
  // Hemispheres other than N/S and E/W default to 'N' and 'E'. A set gpsFailed forces 'F', and any
  // status other than 'A' or 'V' becomes 'V'.
  if (gps->latHemi != 'S' && gps->latHemi != 'N') gps->latHemi = 'N';
  if (gps->lonHemi != 'W' && gps->lonHemi != 'E') gps->lonHemi = 'E';
  if (gps->gpsFailed != 0) gps->status = 'F';
  else if (gps->status != 'V' && gps->status != 'A') gps->status = 'V';
  return gps->status;
}

int Check_Gps_Fix_Loss_State_Change(Gps_PsData* gps) {
  const bool fixed_now = gps->status == 'A';
  // True when the status disagrees with fix_state. Five such calls in a row switch it, returning 1
  // for a gained fix and 2 for a lost one, and any agreeing call restarts the count. Example from
  // lost: A, A, V, then five A's returns 1 on the last.
  if ((fix_state == 0) == fixed_now) {
    if (++fix_count >= kFixDebounce) {
      fix_count = 0;
      fix_state = fixed_now ? 1 : 0;
      return fixed_now ? 1 : 2;
    }
  } else {
    fix_count = 0;
  }
  return 0;
}

void Monitoring_Gps_Packet_Read_Fail_for_gps_daemon(int mark1, int mark2) {
  // Stops for units without a GPS module, once gps_fail_flag is set, and before the start order.
  if (Cfg_T04_DefFun_.no_gps_module != 0 || Cfg_V04_DefFun_.gps_fail_flag != 0 || Gps_Start_Order != 1) return;
  if (Gps_Run_Flag.load() == 1) {
    // Either alive mark counts as a sign of life; without one the count climbs to the limit.
    if (mark1 == '1' || mark2 == '2') {
      GpsTimer.pkt_missing = 0;
      Gps_Reset_State = 0;
      return;
    }
    if (++GpsTimer.pkt_missing < kPktMissingLimit) return;
    Log_Line("[v3start] runFail_Cnt=%d restart gps_daemon\r\n", GpsTimer.pkt_missing);
    // This same call then falls into the stopped branch with the wait at 1, so the restart comes
    // four calls later.
    order_exit(&GpsTimer.pkt_missing);
  }
  // A run flag of 0 set elsewhere also leads here, so gps_daemon is restarted after the wait even
  // without an exit order from this watchdog.
  if (Gps_Run_Flag.load() == 0) {
    if (++GpsTimer.pkt_restart_wait <= kRestartWaitCalls) return;
    restart_gps_daemon(&GpsTimer.pkt_missing, kPktFailStarts,
                       "[v3start]  restart gps_daemon=%d\r\n");
  }
}

void Monitoring_Gps_Uart_Fail_for_Start(int status) {
  // With gps_fail_flag at 1 this watchdog only waits for a 'V' or 'A' status, then clears the flag
  // and the start count and goes on; a flag above 1 stops it.
  if (Cfg_V04_DefFun_.gps_fail_flag == 1) {
    if (status != 'V' && status != 'A') return;
    Cfg_V04_DefFun_.gps_fail_flag = 0;
    Gps_Start_Count = 0;
  }
  if (Cfg_V04_DefFun_.gps_fail_flag > 1) return;
  if (Gps_Start_Order != 1) return;
  if (Gps_Run_Flag.load() == 1) {
    // 'X' counts as alive along with 'A' and 'V'; any other status, including the zeros written
    // back, counts towards the exit order.
    if (status == 'A' || status == 'V' || status == 'X') {
      GpsTimer.uart_silent = 0;
      Gps_Reset_State = 0;
      return;
    }
    if (++GpsTimer.uart_silent < kUartSilentLimit) return;
    Log_Line("[v3start] F_cnt=%d restart gps_daemon\r\n", GpsTimer.uart_silent);
    order_exit(&GpsTimer.uart_silent);
  }
  if (Gps_Run_Flag.load() == 0) {
    if (++GpsTimer.uart_restart_wait <= kRestartWaitCalls) return;
    restart_gps_daemon(&GpsTimer.uart_silent, kUartFailStarts,
                       "[kr220_start]  restart gps_daemon=%d\r\n");
  }
}

void Make_Gps_Led_State(int status) {
  const bool adas = Cfg_T06_AdasDr_.adas_on == 1;
  // Key-off step 2 overrides every other case.
  if (State_Flag.step_key_off == 2) {
    set_leds(6, 2);
    set_adas_leds(2, 2);
    return;
  }
  // With GPS power on, 'A' also clears gps_fail_flag and the start count and marks a first fix,
  // which later picks red mode 6 rather than 3 on 'F'. Any status other than 'A' or 'F' leaves the
  // LEDs as they are.
  if (Gps_Pwr_State == 1) {
    if (status == 'A') {
      set_leds(3, 2);
      Cfg_V04_DefFun_.gps_fail_flag = 0;
      Gps_Start_Count = 0;
      Gps_Valid_First_Flag = 1;
      if (adas) {
        if (Adas_Evt_Flag == 0) set_adas_leds(3, 2);
        // The first fix with ADAS on sets adas_notice_done and Adas_Cal_Flag once, and sets the
        // ADAS LEDs even during an event.
        if (Cfg_T06_AdasDr_.adas_notice_done == 0) {
          Cfg_T06_AdasDr_.adas_notice_done = 1;
          set_adas_leds(3, 2);
          Adas_Cal_Flag = 1;
        }
      }
    } else if (status == 'F') {
      Led_G_Blu.mode = 2;
      if (Gps_Valid_First_Flag == 1) {
        if (Led_G_Red.mode != 6) Led_G_Red.mode = 6;
      } else {
        Led_G_Red.mode = 3;
      }
      if (adas && Adas_Evt_Flag == 0) set_adas_leds(2, 2);
    }
    return;
  }
  // With GPS power off, GpsV_reset_state 0 puts all four LEDs at mode 2. Otherwise it puts the red
  // GPS LED, and the red ADAS LED when there is no ADAS event, at mode 3.
  if (GpsV_reset_state == 0) {
    set_leds(2, 2);
    set_adas_leds(2, 2);
    return;
  }
  set_leds(2, 3);
  if (adas && Adas_Evt_Flag == 0) set_adas_leds(2, 3);
}
