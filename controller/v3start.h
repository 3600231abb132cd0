// The controller v3start_kr220: start-up, the 50 ms tick loop and its two
// worker threads. Every periodic step of the controller is called from the
// tick; none of them blocks.
#pragma once
#include <cstdint>

#include "config_change.h"
#include "controller_globals.h"
#include "threads.h"

// Build constants (CMake), so builds stay reproducible and the RTC check
// compares against the same values.
extern const char kV3start_Build_Date[];   // "Apr 19 2021"
extern const char kV3start_Build_Time[];   // "16:46:23"
extern const char kV3start_Build_Label[];  // "2021.02.10"
extern const char kV3start_Fw_Text[];      // "ZQ 1_8_9"

extern int Start_First_Flag;
extern int ZVDBG_vChar;
extern _CONFIG_CHECK_REBOOT Load_gui_check;

void V3_Printf_Start_Info();
void Init_Value_v3start();
void Init_System_v3start();

// Start-up steps up to the loop (the program's arguments as given to main).
void Start_Up_v3start(int argc, char** argv);
// 1.22-1.23: the loop's clock, the watchdog armed, the PMIC rails set.
struct Tick_State;
void Start_Up_Arm_Board(Tick_State* st);
// Clears the run flags and joins the threads start-up created.
void Stop_Threads_v3start();
// The program after the device guard.
int main_v3start(int argc, char** argv);
// Card branch of start-up and the margin of a card size in GB.
void Start_Up_Card_Check();
int Card_Margin_of_Size(float size_gb);
// Waits until the microseconds of the second lie in 500000..550000 (at most
// 2000 polls of 5 ms). Returns the polls made.
int Time_Sync_Start_Phase();

// The tick loop's state (local to the loop in spirit; a record so tests can
// drive it).
struct Tick_State {
  int acc_us;     // microseconds not yet worked off
  int prev_tnus;  // previous sysTime_tnus reading
  int cnt_100ms, cnt_200ms, cnt_300ms, cnt_500ms, cnt_1sec;
  int cnt_1sec_ofs;   // the offset second counter, starts at 14
  int pending_ofs;    // its wraps not yet taken by the 100 ms sub-tick
  int gps_print_cnt;  // 200 ms sub-ticks for the GPS debug print
  int cap_mV, car_mV; // voltages of the previous tick
};
struct Sub_Ticks {
  bool t100, t200, t300, t500, t1s;
};
void Init_Tick_State(Tick_State* st);
Sub_Ticks Advance_Sub_Tick_Counters(Tick_State* st);
// One 50 ms pass, under Tick_Words_Lock.
void Tick_v3start(Tick_State* st);
// One pass of the loop without its sleep: adds the elapsed time and runs at
// most one tick. Returns 1 when a tick ran.
int Loop_Pass_v3start(Tick_State* st, void (*tick)(Tick_State*) = Tick_v3start);
// The loop: passes with 10 ms sleeps while Start_RunTh_Flag is set.
void Main_Loop_v3start(Tick_State* st);

