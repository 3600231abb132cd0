// The controller's flows stepped tick by tick in the order of its tick,
// with the world outside (recorder, thread A1, inputs) played between
// ticks; what each road did is collected in a Road.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cmd_num.h"
#include "controller_fixture.h"
#include "controller_globals.h"
#include "gpio.h"
#include "model_table.h"
#include "order_cells.h"
#include "power_flows.h"
#include "record_checks.h"
#include "recorder_control.h"
#include "step_records.h"
#include "v3start.h"

namespace flowtest {

inline bool has_prefix(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// What a run of the flows did.
struct Road {
  int end = 0;                    // tick of the first "/sbin/reboot" (0: none)
  std::string s_to_r, s_to_g;     // orders in the order they came
  std::vector<std::string> cmds;  // commands other than the LED and GPIO writes
  int wait_at_count = 0;          // the exit count at which the final wait began
  int ticks = 0;                  // ticks run
  std::string log;
};

class FlowTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Record_First_Flag = 4;
    Record_Type_Def = Record_Type_Acc = RecType_for_EvtLog = 1;
    RunState_start.pwr_on = 1;
    RunState_start.acc_on = 1;
    Need_Save_Config = 0;
    Config_Write_Flag = 0;
    RecErr_Flag = RecErr_Count = RecErr_NoVoice_Flag = 0;
    Set_PMode_Sw = 0;
    Set_Rear_2Ch = 0;  // one-channel scripts
    G_acc_mode1_.state = 0;  // switch in position 1
    G_acc_mode2_.state = 1;
    Acc_Mode_Old = 1;
    for (int line : {45, 68, 200}) tree().set(gpio(line), "1");
    Wchar_shm_s_to_r(CMD_NUM_NONE);
    Wchar_shm_s_to_g(CMD_NUM_NONE);
    Wchar_shm_r_to_s(CMD_NUM_NONE);
  }
  void TearDown() override {
    Config_Write_Flag = 0;
    ControllerTest::TearDown();
  }
  static std::string gpio(int line) { return "/sys/class/gpio/gpio" + std::to_string(line) + "/value"; }
  std::string level(int line) { return tree().read(gpio(line)).substr(0, 1); }

  // The flows' part of the controller's tick.
  static void flows_tick(int cap_mV, int car_mV) {
    if (State_Flag.pwr_off == 0) Step_Process_Reboot_Now(cap_mV, car_mV);
    Step_Process_Power_Off_Now(cap_mV, car_mV);
    Step_Process_Power_Onn();
    if (State_Flag.pwr_off == 0) {
      if (State_Flag.reboot == 0) {
        Step_Process_ACC_Off();
        Step_Process_ACC_Onn();
        if (State_Flag.key_off == 0) Check_ACC_Mode1_to_Mode2_Change();
      }
      Check_ParkingMode_PowerOff_TimeOut();
      Check_ParkingMode_PowerOff_LowVolt();
      Check_ParkingMode_PowerOff__step_park_poff();
    }
    Step_Process_Record_Error_Reboot();
  }

  // Runs up to max ticks, stopping at the first reboot. before(tick) plays
  // the world (recorder, thread A1, inputs) ahead of each tick; a write of
  // the configuration requested is answered `a1_delay` ticks later (-1
  // never).
  // stop(road) ends the run early as well.
  Road run(int max, const std::function<void(int)>& before = nullptr, int cap_mV = 5000, int car_mV = 12000,
           int a1_delay = 1, const std::function<bool(const Road&)>& stop = nullptr) {
    Road r;
    int asked = 0;
    testing::internal::CaptureStdout();
    for (int tick = 1; tick <= max; tick++) {
      if (before) before(tick);
      if (Config_Write_Flag.load() == 1) {
        if (asked == 0) asked = tick;
        if (a1_delay >= 0 && tick - asked >= a1_delay) Config_Write_Flag = 2;
      } else {
        asked = 0;
      }
      Wchar_shm_s_to_r(CMD_NUM_NONE);
      Wchar_shm_s_to_g(CMD_NUM_NONE);
      runner::clear_journal();
      const int wait_before = PoffBoot_Wait_Flag;
      flows_tick(cap_mV, car_mV);
      if (wait_before != 1 && PoffBoot_Wait_Flag == 1 && r.wait_at_count == 0)
        r.wait_at_count = Poff_RecExit_Count + Reboot_RecExit_Count + AccOff_RecExit_Count;
      if (const unsigned char c = Rchar_shm_s_to_r(); c != CMD_NUM_NONE) r.s_to_r += static_cast<char>(c);
      if (const unsigned char c = Rchar_shm_s_to_g(); c != CMD_NUM_NONE) r.s_to_g += static_cast<char>(c);
      for (const std::string& l : runner::journal()) {
        if (has_prefix(l, "/system/bin/lcd_bl")) continue;
        r.cmds.push_back(l);
        if (l == "/sbin/reboot" && r.end == 0) r.end = tick;
      }
      r.ticks = tick;
      if (r.end != 0 || (stop && stop(r))) break;
    }
    r.log = testing::internal::GetCapturedStdout();
    return r;
  }
  static bool ran(const Road& r, const std::string& cmd) {
    return std::find(r.cmds.begin(), r.cmds.end(), cmd) != r.cmds.end();
  }
  static int count(const Road& r, const std::string& cmd) {
    return static_cast<int>(std::count(r.cmds.begin(), r.cmds.end(), cmd));
  }
  static bool logged(const Road& r, const std::string& text) { return r.log.find(text) != std::string::npos; }

  // The recorder acknowledges at `tick`.
  static std::function<void(int)> ack_at(int tick) {
    return [tick](int t) {
      if (t == tick) Wchar_shm_r_to_s(CMD_NUM_EXIT);
    };
  }
};

}  // namespace flowtest
