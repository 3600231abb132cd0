/*
 * Keeps two parking-event records: EvtQ, an eight-slot ring of shock times read by the exit-marker
 * check, and EvtSaveQ, with per-kind counts and a ring of times and kinds written whole to
 * kEventLogFile. EvtLog_Start is set 60 calls after motion recording begins. On leaving parking,
 * motion recording saves the file, and 1 fps parking deletes it.
 */
#include "event_log.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "clock.h"
#include "device_file.h"
#include "devroot.h"
#include "log_line.h"
#include "recorder_control.h"
#include "runner.h"
#include "unique_fd.h"

_EvtLog_Save_All_Time_def EvtSaveQ;
_EvtLog_Save_All_Time_def EvtLoadQ;
Event_Shock_Times EvtQ;
int EvtLog_Start = 0;
int EvtLog_Delay = 0;
int EvtLog_Shock = 0, EvtLog_Motion = 0, EvtLog_Button = 0;
int EvtLog_Save_Flag = 0;

namespace {

constexpr int kEvtLogStartDelayS = 60;
constexpr int kShockAgeForMarkerS = 60;
constexpr int kSaveSettleMs = 20;
constexpr int kRecTypeMotion = 2;
constexpr int kRecTypePark1fps = 4;
constexpr const char* kModule = "v3start_kr220";

int32_t now_s() { return static_cast<int32_t>(clk::now()); }

}  // namespace

void Init_Event_Log_at_Partking_Mode() {
  EvtLog_Shock = EvtLog_Motion = EvtLog_Button = 0;
  EvtLog_Start = EvtLog_Save_Flag = EvtLog_Delay = 0;
  EvtQ = Event_Shock_Times{};
}

// Zeroes the saved ring and stamps kEvtLogMark and the start time, so anything counted before is
// lost.
void Init_Event_LogSave_at_Partking_Mode() {
  memset(&EvtSaveQ, 0, sizeof EvtSaveQ);
  EvtSaveQ.mark = kEvtLogMark;
  EvtSaveQ.start_time = now_s();
  Log_Line("[v3_a3_start] EvtSaveQ.start = %d  \r\n", EvtSaveQ.start_time);
}

// Only in motion recording and before the start: EvtLog_Delay passes 60 on the 61st call, which
// sets EvtLog_Start and zeroes the three counters.
void Check_Event_Log_Start_at_Partking_Mode() {
  if (RecType_for_EvtLog != kRecTypeMotion || EvtLog_Start != 0) return;
  if (++EvtLog_Delay <= kEvtLogStartDelayS) return;
  EvtLog_Delay = 0;
  EvtLog_Start = 1;
  EvtLog_Shock = EvtLog_Motion = EvtLog_Button = 0;
  Log_Line("[v3_a3_start] RecType_for_EvtLog == REC_TYPE_MOTION,  EvtLog_Start=1,  \r");
}

// index wraps at 8, so the newest time overwrites the oldest; count keeps growing and is only
// tested for zero.
void Add_Qbuffer_Last_Event_Loq_Time() {
  EvtQ.qtime[EvtQ.index] = now_s();
  EvtQ.index = (EvtQ.index + 1) % kEvtQSlots;
  EvtQ.count++;
}

// Only the order codes '7', ':' and '8' are logged, each raising its own counter; any other code
// leaves the ring untouched. The slot wraps at kEvtLogRing, while total counts every entry added.
void Add_Qbuffer_Last_Event_LoqSave_Time(int order) {
  switch (order) {
    case '7':
      EvtSaveQ.shock_count++;
      break;
    case ':':
      EvtSaveQ.motion_count++;
      break;
    case '8':
      EvtSaveQ.button_count++;
      break;
    default:
      return;
  }
  const int slot = EvtSaveQ.index;
  EvtSaveQ.time[slot] = now_s();
  EvtSaveQ.kind[slot] = order;
  EvtSaveQ.index = (slot + 1) % kEvtLogRing;
  EvtSaveQ.total++;
}

// Counts slots holding a time more than 60 s old; empty slots stay 0 and are skipped by t > 0.
// Example: now 1000, slots 900 and 950 give gaps of 100 and 50, so n is 1.
int Check_Last_Event_Log_Time_before_AccON() {
  if (EvtQ.count == 0) return 0;
  const int32_t now = now_s();
  int n = 0;
  for (int i = 0; i < kEvtQSlots; i++) {
    const int32_t t = EvtQ.qtime[i];
    const int32_t gap = now - t;
    if (gap > kShockAgeForMarkerS && t > 0) n++;
    Log_Line("[v3_a3_start] tm_tt=%d - EvtQ.qtime[%d]=%d t_gap=%d, nRet=%d \r\n", now, i, t, gap, n);
  }
  return n;
}

// Replace_Device_File returns -1 when the file cannot be opened, 0 when it is written, and any
// other value for a failed write.
void Check_Motion_EventLog_Save_for_Graph() {
  EvtSaveQ.save_time = now_s();
  // Replaced whole: a cut keeps the last saved log, never a mix of two.
  const int r = Replace_Device_File(kEventLogFile, &EvtSaveQ, sizeof EvtSaveQ);
  if (r == -1) {
    LOG_ERROR(kModule, "[v3start] fd=%s ret=%d open fail \r\n", kEventLogFile, -1);
    return;
  }
  clk::sleep_ms(kSaveSettleMs);
  if (r == 0)
    Log_Line("[v3start] fd=%s ret=%d write Now.\r\n", kEventLogFile, static_cast<int>(sizeof EvtSaveQ));
  else
    LOG_ERROR(kModule, "[v3start] fd=%s ret=%d write fail. \r\n", kEventLogFile, -1);
  clk::sleep_ms(kSaveSettleMs);
}

// Motion recording saves the file and writes the marker when a stored shock is over a minute old;
// 1 fps parking removes the file; other types leave both untouched.
void Check_Motion_EventLog_Save_for_Voice() {
  if (RecType_for_EvtLog == kRecTypeMotion) {
    Check_Motion_EventLog_Save_for_Graph();
    if (Check_Last_Event_Log_Time_before_AccON() >= 1) {
      runner::system("echo 1 > /data/event_parking.log");
      Log_Line("[v3start] event_parking.log save=1  ");
    } else {
      Log_Line("[v3start] event_parking.log save=0  ");
    }
    Log_Line("[v3start] Check_Motion_EventLog_Save_for_Voice == REC_TYPE_MOTION  ");
    return;
  }
  Log_Line("[v3start] Check_Motion_EventLog_Save_for_Voice != REC_TYPE_MOTION  ");
  if (RecType_for_EvtLog == kRecTypePark1fps) {
    Log_Line("[v3start] Check_Motion_EventLog_Save_for_Voice == REC_TYPE_PARK1FPS, Del event_log.bin ");
    runner::system("rm /data/runs/event_log.bin");
    clk::sleep_ms(10);
  }
}

// Unlike Init_Event_LogSave_at_Partking_Mode, this leaves EvtSaveQ without its mark or start time.
void Init_Value_Event_Log() {
  Init_Event_Log_at_Partking_Mode();
  memset(&EvtSaveQ, 0, sizeof EvtSaveQ);
  memset(&EvtLoadQ, 0, sizeof EvtLoadQ);
}
