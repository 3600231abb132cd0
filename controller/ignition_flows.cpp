// Ignition and parking flows: driving to parking recording and back, the
// mode switch, the parking cut-offs and the long-term ignition watch.
#include "clock.h"
#include "cmd_num.h"
#include "controller_globals.h"
#include "order_cells.h"
#include "power_flows.h"
#include "recorder_control.h"
#include "recorder_status.h"
#include "voice.h"

namespace {

constexpr int kVoiceRecAgain = 53;

}  // namespace

void Record_Again_Acc_Onn_State() {
  Call_rec_killall();
  Wchar_shm_s_to_r(CMD_NUM_ACC_ONN);
  Request_Voice_Out(kVoiceRecAgain);
  Event_Enable_Falg = Event_Enable_Count = 0;
  Call_rec_start_Always();
}
