// The two worker threads: Thread_Loop_A1 (card steps, page drawing, clip
// player start, configuration writes) and Thread_Loop_A2 (voice queue).
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "config_files.h"
#include "config_record.h"
#include "gui_facade.h"
#include "log_line.h"
#include "pending_steps.h"
#include "runner.h"
#include "shm_areas.h"
#include "step_records.h"
#include "v3start.h"
#include "voice.h"

namespace {

constexpr int kThreadPollMs = 10;
constexpr int kVoicePeriodUs = 24900;

// The clip list in pkt_vod: a 112-byte header and 23-byte entries.
constexpr int kVodInfoSize = 235632;
constexpr int kVodEntries = 10240;
constexpr int kVodEntryCount = 4;  // header word: entries in the list
constexpr int kVodEntryBase = 112;
constexpr int kVodEntrySize = 23;
constexpr int kVodKind = 2;       // within an entry
constexpr int kVodChannel = 3;
constexpr int kVodContainer = 4;
constexpr int kVodName = 5;
constexpr int kVodNameBytes = 18;  // YYYYMMDD_hhmmss and three zero bytes
constexpr int kClipNameLen = 15;

unsigned char vod_info[kVodInfoSize];

// The recorders' names: YYYYMMDD_hhmmss, nothing else.
bool clip_name_ok(const char* name) {
  if (strlen(name) != kClipNameLen) return false;
  for (int i = 0; i < kClipNameLen; i++) {
    if (i == 8 ? name[i] != '_' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

void wait_for_start() {
  while (Start_RunTh_Flag.load() != 1 && !Stop_Threads_Request.load()) clk::sleep_ms(kThreadPollMs);
}

}  // namespace

void Thread_A1_Page_Painter_Step() {
  if (Th_A2_GuiImage <= 0) return;
  Th_A2_GuiImage = 0;
  runner::system("/system/bin/page_painter");
}

void Thread_A1_Clip_Player_Step() {
  if (Vod_Play_Flag <= 0 || Vod_Play_Number < 0) return;
  const int n = Vod_Play_Number;
  Vod_Play_Flag = 0;
  Vod_Play_Number = -1;
  if (Read__shm_packet_vod(vod_info, kVodInfoSize) != 1) {
    Log_Line("[v3start] Thread_Loop_A1 clip list not readable \r\n");
    return;
  }
  int32_t entries;
  memcpy(&entries, vod_info + kVodEntryCount, sizeof entries);
  if (n >= kVodEntries || n >= entries) {
    Log_Line("[v3start] Thread_Loop_A1 clip entry %d refused: list holds %d \r\n", n, entries);
    return;
  }
  const unsigned char* e = vod_info + kVodEntryBase + kVodEntrySize * n;
  char name[kVodNameBytes + 1];
  memcpy(name, e + kVodName, kVodNameBytes);
  name[kVodNameBytes] = '\0';

  const char* folder = nullptr;
  switch (e[kVodKind]) {
    case 'a': folder = "/mnt/extsd/AlwaysMovie/alwa_"; break;
    case 'e': folder = "/mnt/extsd/EventMovie/event_"; break;
    case 'm': folder = "/mnt/extsd/MotionMovie/motion_"; break;
  }
  const char* suffix = nullptr;
  const char* rear_first = nullptr;
  switch (e[kVodChannel]) {
    case 'D': suffix = "_D"; rear_first = "0"; break;
    case 'r': suffix = "_D"; rear_first = "1"; break;
    case 'F': suffix = "_F"; rear_first = "0"; break;
    case 'R': suffix = "_R"; rear_first = "1"; break;
  }
  const char* ext = e[kVodContainer] == 'a' ? ".avi" : e[kVodContainer] == 'm' ? ".mp4" : nullptr;
  if (folder == nullptr || suffix == nullptr || ext == nullptr || !clip_name_ok(name)) {
    Log_Line("[v3start] Thread_Loop_A1 clip entry %d refused: kind=%d channel=%d container=%d \r\n", n,
             e[kVodKind], e[kVodChannel], e[kVodContainer]);
    return;
  }
  const std::string path = std::string(folder) + name + suffix + ext;
  // No shell: the name comes from the card.
  runner::exec({"/system/bin/clip_player", path, "270", rear_first}, true);
  V_Play_Run_State = 2;
  V_Play_Count = 0;
  Log_Line("Thread_Loop_A2  V_PLAY_STATE_RUN =%s \r\n", path.c_str());
}

void Thread_A1_Config_Write_Step() {
  if (Config_Write_Flag.load() != 1) return;
  {
    std::lock_guard<std::mutex> g(v3Cfg_Run_Lock);
    if (MicOnOff_Change_Flag > 0) {
      MicOnOff_Change_Flag = 0;
      if (MicOnOff_State_Now == 0) v3Cfg_Run_.aud_input_vol = 0;
      Log_Line("[v3start] Thread_Loop_A1 MicOnOff_State_Now=%d \r\n", MicOnOff_State_Now);
    }
    const uint32_t sum = getCheckSum(&v3Cfg_Run_);
    if (sum != v3Cfg_Run_.checksum) v3Cfg_Run_.checksum = sum;
    const unsigned char* rec = reinterpret_cast<const unsigned char*>(&v3Cfg_Run_);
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
  v3_voice_out(static_cast<int>(v), RunState_start.chime_hour);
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
