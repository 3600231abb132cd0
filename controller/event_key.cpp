/*
 * Reads a release of the enter key by its hold length in ticks and counts the dialogs that use the
 * same key.
 */
#include "event_key.h"

#include "adc.h"
#include "card_flow.h"
#include "cmd_num.h"
#include "controller_globals.h"
#include "event_log.h"
#include "gui_words.h"
#include "log_line.h"
#include "order_cells.h"
#include "recorder_status.h"
#include "step_records.h"
#include "temp_protect.h"
#include "v3start.h"
#include "voice.h"

namespace {
// Holds of 20 to 40 ticks fall between the two bounds and only clear the slot.
constexpr int kShortMax = 19;  // ticks: up to 0.95 s
constexpr int kLongMin = 41;   // ticks: more than 2 s
constexpr int kVoiceRing = 27;
constexpr int kVoiceClick = 36;

// 0 means never opened and 4 means closed; every other value counts as open.
bool dialog_open(int flag) { return flag != 0 && flag != 4; }

// Event_Now_Flag and its count are set before the recording check, so they are set even when the
// recorder is not asked.
void short_press() {
  if (Start_First_Flag != 4) return;
  if (Event_Now_Flag != 0) {
    Log_Line("[v3start] Key0_Enter state=event_recording state \r");
    Request_Voice_Out(kVoiceClick);
    return;
  }
  if (Event_Enable_Falg != 1) {
    Log_Line("[v3start] Key0_Enter state=wait_event_enable \r");
    Request_Voice_Out(kVoiceClick);
    return;
  }
  Event_Now_Flag = CMD_NUM_BUT_EVT;
  Event_Now_Count = 0;
  const bool recording = Record_Type_Def == 1 || Record_Type_Def == 2 || Record_Type_Def == 4;
  if (recording && Pmic_HighTemp_State != 4) {
    Wchar_shm_s_to_r(CMD_NUM_BUT_EVT);
    Request_Voice_Out(kVoiceRing);
    Log_Line("[v3start] Key0_Enter request event recording\r");
    // The parking event log counts a key event only after it has started.
    if (EvtLog_Start == 1) EvtLog_Button++;
  } else if (recording) {
    Log_Line("[v3start] No Key0_Enter request event recording, HighTemp State=4\r");
  } else {
    Log_Line("[v3start] Key0_Enter request=No_event_recording_state \r");
    Request_Voice_Out(kVoiceClick);
  }
}
}  // namespace

int Step_Process_M_E_Single_Button_Check() {
  return dialog_open(SdFormat_from_First_Flag) + dialog_open(SdFormat_from_PlixSize_Flag) +
         dialog_open(SdFormat_from_Period_Flag) + dialog_open(SdFormat_from_Wifi_Flag) +
         dialog_open(Voltage_Correction_Flag);
}

void Step_Process_E_Single_Button() {
  const int n = State_Flag.key0_enteH;
  if (n >= 1 && n <= kShortMax) short_press();
  else if (n >= kLongMin) E_TsCal_Start = 2;
  State_Flag.key0_enteH = 0;
}
