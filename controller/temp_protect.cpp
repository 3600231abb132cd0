/*
 * Runs a once-a-second state machine over the PMIC temperature, given in tenths of a degree. Both
 * entry points feed step. The driving variant also sends orders to the recorder, and first drops
 * the warning states whenever Record_Type_Def is not 1. Pmic_HighTemp_Count counts the seconds
 * spent in a state, and in states 2 and 3 it also serves as the countdown to the stop.
 */
#include "temp_protect.h"

#include "cmd_num.h"
#include "controller_globals.h"
#include "log_line.h"
#include "order_cells.h"
#include "run_tables.h"
#include "wifi.h"

int Pmic_HighTemp_State = 0;
int Pmic_HighTemp_Count = 0;

namespace {

constexpr int kWarm = 999;         // above: state 1 (100.0 C)
constexpr int kHot = 1150;         // 115.0 C
constexpr int kVeryHot = 1200;     // 120.0 C
constexpr int kEnterSecs = 10;     // states 1 and 2 after more than 10 s
constexpr int kStopSecs = 3600;    // stop after more than an hour
constexpr int kCoolSecs = 120;     // restart after more than two cool minutes
constexpr int kVeryHotCount = 3540;
constexpr int kBackToHotCount = 3480;

// Both words are written together so the GUI and recorders never see a state other than the
// machine's own.
void set_state(int s) {
  Pmic_HighTemp_State = s;
  Cfg_V03_TuLcds_.temp_state = s;
}

// Enters state 4 with a zero count. Only the driving variant sends the stop order and clears
// Record_Type_Def, and state 4 then waits for that 0.
void stop_for_heat(bool driving) {
  Log_Line("Check Pmic_HighTemp State Low=>High \r");
  set_state(4);
  Pmic_HighTemp_Count = 0;
  if (!driving) return;
  Wchar_shm_s_to_r(CMD_NUM_REC_STOP__HT);
  Record_Type_Def = 0;
  if (Wifi_Pwr_State == 1) {
    Wifi_Server_Flag = 3;  // Wi-Fi stops without resuming recording
    Wifi_Server_Count = 0;
  }
}

// The states shared by both variants; `driving` adds the orders.
void step(int t, bool driving) {
  int& cnt = Pmic_HighTemp_Count;
  auto warn = [driving] {
    if (driving) Wchar_shm_s_to_r(CMD_NUM_HIGH_TEMP_OFF);
  };
  switch (Pmic_HighTemp_State) {
    case 0:
      // In driving, the count needs recording on (Record_Type_Def 1). Example: 1000 for eleven
      // seconds in a row gives ++cnt 11 > 10, so state 1 is entered. Any cooler second resets the
      // count.
      if ((!driving || Record_Type_Def == 1) && t > kWarm) {
        if (++cnt > kEnterSecs) {
          set_state(1);
          cnt = 0;
          warn();
        }
      } else {
        cnt = 0;
      }
      break;
    case 1:
      if (t < kHot) {
        cnt = 0;
        if (t <= kWarm) {
          set_state(0);
          warn();
        }
      } else if (++cnt > kEnterSecs) {
        set_state(2);
        cnt = 0;
        warn();
      }
      break;
    case 2:
      if (t < kHot) {
        if (t <= kWarm) {
          set_state(0);
          cnt = 0;
          warn();
        }
      } else if (++cnt > kStopSecs) {
        stop_for_heat(driving);
      } else if (t >= kVeryHot) {
        set_state(3);
        // From 3540, ++cnt passes 3600 after 61 more seconds at or above 1200, which triggers the
        // stop.
        cnt = kVeryHotCount;
      }
      break;
    case 3:
      if (t < kVeryHot) {
        set_state(2);
        // Falling back to state 2 leaves 121 seconds at or above 1150 before ++cnt passes 3600.
        cnt = kBackToHotCount;
      } else if (++cnt > kStopSecs) {
        stop_for_heat(driving);
      }
      break;
    case 4:
      // While driving, the cool count starts only once recording has stopped (Record_Type_Def 0).
      if (driving && Record_Type_Def != 0) break;
      if (t > kWarm) {
        cnt = 0;
      } else if (++cnt > kCoolSecs) {
        Log_Line("Check Pmic_HighTemp State High=>Low \r");
        set_state(0);
        cnt = 0;
        if (driving) {
          Wchar_shm_s_to_r(CMD_NUM_REC_START_HT);
          Record_Type_Def = 1;
        }
      }
      break;
    default:
      set_state(0);
      cnt = 0;
      break;
  }
}

}  // namespace

void Init_Value_for_High_Temperature() {
  set_state(0);
  Pmic_HighTemp_Count = 0;
}

void Check_Action_Pmic_High_Temp_Process(int pmic_temp10) {
  // A second without driving recording ends the warning states.
  if (Pmic_HighTemp_State >= 1 && Pmic_HighTemp_State <= 3 && Record_Type_Def != 1) {
    set_state(0);
    Pmic_HighTemp_Count = 0;
    return;
  }
  step(pmic_temp10, true);
}

// Parking sends no orders and never waits on Record_Type_Def, so every state here follows
// temperature alone.
void Check_Action_Pmic_High_Temp_Process_at_Parking(int pmic_temp10) { step(pmic_temp10, false); }
