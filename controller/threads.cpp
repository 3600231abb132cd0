// The two worker threads: Thread_Loop_A1 (card steps, page drawing, clip
// player start, configuration writes) and Thread_Loop_A2 (voice queue).
#include "threads.h"

#include <cstring>
#include <string>
#include <vector>

#include "card_flow.h"
#include "clock.h"
#include "config_files.h"
#include "config_record.h"
#include "gui_cliplist.h"
#include "gui_runtime.h"
#include "log_line.h"
#include "run_tables.h"
#include "runner.h"
#include "shm_areas.h"
#include "step_records.h"
#include "voice.h"

std::atomic<int> Start_RunTh_Flag{0};
std::atomic<bool> Stop_Threads_Request{false};
pthread_t th_A1, th_A2, msgThread, th_Gui_Touch;
std::mutex Tick_Words_Lock;
std::atomic<int> Config_Write_Flag{0};
int MicOnOff_Change_Flag = 0;
int MicOnOff_State_Now = 0;

namespace {

constexpr int kThreadPollMs = 10;
constexpr int kVoicePeriodUs = 24900;

void wait_for_start() {
  while (Start_RunTh_Flag.load() != 1 && !Stop_Threads_Request.load()) clk::sleep_ms(kThreadPollMs);
}

}  // namespace

void Thread_A1_Page_Painter_Step() { Gui_Worker_Paint_Step(kPainterCommand); }

void Thread_A1_Clip_Player_Step() {
  std::string path;
  if (Vod_Play_Take_Request(&path) == 1) Log_Line("Thread_Loop_A2  V_PLAY_STATE_RUN =%s \r\n", path.c_str());
}

void Thread_A1_Config_Write_Step() {
  if (Config_Write_Flag.load() != 1) return;
  {
    // The record is settled between two tick passes (the tick reads it
    // without v3Cfg_Run_Lock); the writes go out from a copy, the tick
    // running meanwhile.
    std::unique_lock<std::mutex> tick(Tick_Words_Lock);
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    if (MicOnOff_Change_Flag > 0) {
      MicOnOff_Change_Flag = 0;
      if (MicOnOff_State_Now == 0) v3Cfg_Run_.aud_input_vol = 0;
      Log_Line("[v3start] Thread_Loop_A1 MicOnOff_State_Now=%d \r\n", MicOnOff_State_Now);
    }
    const uint32_t sum = getCheckSum(&v3Cfg_Run_);
    if (sum != v3Cfg_Run_.checksum) v3Cfg_Run_.checksum = sum;
    const auto copy = v3Cfg_Run_;
    tick.unlock();
    const unsigned char* rec = reinterpret_cast<const unsigned char*>(&copy);
    Write_shm_packet_cfg(rec, CONFIG_DATA_SIZE);
    ZV_Write_Config_to_tmp(rec, CONFIG_DATA_SIZE);
    ZV_Write_Config_to_Card(rec, CONFIG_DATA_SIZE);
    ZV_Write_Config_to_Nand(rec, CONFIG_DATA_SIZE);
  }
  clk::sleep_ms(kThreadPollMs);
  Config_Write_Flag = 2;
}

void* Thread_Loop_A1(void*) {
  wait_for_start();
  Init_Thread_Loop_A1_Value();
  while (Start_RunTh_Flag.load() != 0) {
    SD_Card_First_Check_Action();
    SD_Card_Format_Step_Process();
    Thread_A1_Page_Painter_Step();
    Thread_A1_Clip_Player_Step();
    Thread_A1_Config_Write_Step();
    clk::sleep_ms(kThreadPollMs);
  }
  return nullptr;
}

int Thread_A2_Voice_Step() {
  const unsigned v = Take_Voice_Out_Next();
  if (v == 0) return 0;
  int hour = 0, language = 0;
  {
    // Written by the tick in its passes and by the message thread's and the
    // card load's record replaces, all under Tick_Words_Lock.
    std::lock_guard<std::mutex> tick(Tick_Words_Lock);
    hour = RunState_start.chime_hour;
    language = v3Cfg_Run_.Language;
  }
  Voice_Out_In_Language(static_cast<int>(v), hour, language);
  return 1;
}

void* Thread_Loop_A2(void*) {
  wait_for_start();
  Init_Thread_Loop_A2_Value();
  while (Start_RunTh_Flag.load() != 0) {
    Thread_A2_Voice_Step();
    clk::sleep_us(kVoicePeriodUs);
  }
  return nullptr;
}
