/*
 * Keeps the per-stream size words and runs the stall checks that report when a recording stops
 * growing. Observers store new sizes, and each check compares a size with the last one and counts
 * the checks where it grew by 2 or less. When the count reaches the rule's limit, a report goes
 * out and counting starts again. Size_Words_Lock guards every word: the public wrappers take it,
 * while the clearing helpers, the check helpers and stall_check expect it held.
 */
#include "recorder_checks.h"

#include <cstdio>

#include "order_cells.h"
#include "recorder_skeleton.h"

std::mutex Size_Words_Lock;
std::atomic<int> RecSize_F_New, RecSize_R_New, Rec_FileSize_New;
int RecSize_F_Old, RecSize_R_Old, Rec_FileSize_Old;
int RecErr_F_Count, RecErr_R_Count, Rec_FileSize_Count;
int RecErr_F1_Count, RecErr_R1_Count, Rec_FileSize_Cnt1;
int RecErr_F_Flag, RecErr_R_Flag, Rec_FileSize_Flag;
int File_Size_Alw, DbgSize_F_Alw, DbgSize_R_Alw;
int File_Size_Evt, DbgSize_F_Evt, DbgSize_R_Evt;
int File_Size_Mot, DbgSize_F_Mot, DbgSize_R_Mot;

namespace rec {

namespace {

// Resets the counts and the latest sizes but leaves the armed flags and the event and motion sizes
// alone.
void counts_clear() {
  RecSize_F_New = RecSize_R_New = Rec_FileSize_New = 0;
  RecSize_F_Old = RecSize_R_Old = Rec_FileSize_Old = 0;
  RecErr_F_Count = RecErr_R_Count = Rec_FileSize_Count = 0;
  RecErr_F1_Count = RecErr_R1_Count = Rec_FileSize_Cnt1 = 0;
  File_Size_Alw = DbgSize_F_Alw = DbgSize_R_Alw = 0;
}

// Also clears the event and motion sizes and disarms all three checks.
void sizes_clear() {
  counts_clear();
  File_Size_Evt = DbgSize_F_Evt = DbgSize_R_Evt = 0;
  File_Size_Mot = DbgSize_F_Mot = DbgSize_R_Mot = 0;
  RecErr_F_Flag = RecErr_R_Flag = Rec_FileSize_Flag = 0;
}

void check_front(const StallRule& r, int size) {
  stall_check({&RecErr_F_Flag, &RecSize_F_Old, &RecErr_F_Count, &RecErr_F1_Count, r.video_limit, r.log_every,
               r.log_after_count, 'U', r.log_tag, "Record_Err1", r.report_tag, "CMD_NUM_REC_ERR1"},
              size);
}

void check_rear(const StallRule& r, int size) {
  stall_check({&RecErr_R_Flag, &RecSize_R_Old, &RecErr_R_Count, &RecErr_R1_Count, r.video_limit, r.log_every,
               r.log_after_count, 'V', r.log_tag, "Record_Err2", r.report_tag, "CMD_NUM_REC_ERR2"},
              size);
}

void check_file(const StallRule& r, int size) {
  stall_check({&Rec_FileSize_Flag, &Rec_FileSize_Old, &Rec_FileSize_Count, &Rec_FileSize_Cnt1, r.file_limit,
               r.log_every, r.log_after_count, 'n', r.log_tag, "FileSize_Err3", r.report_tag, "File CMD_NUM_REC_ERR3"},
              size);
}

}  // namespace

void record_counts_clear() {
  std::lock_guard<std::mutex> lock(Size_Words_Lock);
  counts_clear();
}

void record_sizes_clear() {
  std::lock_guard<std::mutex> lock(Size_Words_Lock);
  sizes_clear();
}

// The rear check is armed only with rear camera 'D'.
void record_checks_arm() {
  std::lock_guard<std::mutex> lock(Size_Words_Lock);
  sizes_clear();
  RecErr_F_Flag = 1;
  Rec_FileSize_Flag = 1;
  if (RearCam_Char == 'D') RecErr_R_Flag = 1;
}

void stall_check_front(const StallRule& r, int size) {
  std::lock_guard<std::mutex> lock(Size_Words_Lock);
  check_front(r, size);
}

void stall_check_rear(const StallRule& r, int size) {
  std::lock_guard<std::mutex> lock(Size_Words_Lock);
  check_rear(r, size);
}

void stall_check_file(const StallRule& r, int size) {
  std::lock_guard<std::mutex> lock(Size_Words_Lock);
  check_file(r, size);
}

// Checks all streams from the latest New values. The file check runs only when the rule gives a
// file limit above 0.
void stall_checks(const StallRule& r) {
  std::lock_guard<std::mutex> lock(Size_Words_Lock);
  check_front(r, RecSize_F_New);
  check_rear(r, RecSize_R_New);
  if (r.file_limit > 0) check_file(r, Rec_FileSize_New);
}

// A disarmed check does nothing. A size of 0 keeps the old size and counts as a stall. Otherwise
// the gap is taken unsigned, so a shrinking size wraps to a large gap and, like growth above 2,
// resets both counts: an old size of 1000 followed by 1002 counts, while 1003 resets.
// log_after_count decides whether the logged count already includes this check.
void stall_check(const StallCheck& s, int size) {
  if (*s.flag == 0) return;
  unsigned gap = 0;
  if (size != 0) {
    gap = static_cast<unsigned>(size) - static_cast<unsigned>(*s.old);
    *s.old = size;
    if (gap > 2) {
      *s.count = 0;
      *s.divider = 0;
      return;
    }
  }
  if (s.log_after_count) ++*s.count;
  if (++*s.divider >= s.log_every) {
    *s.divider = 0;
    con("%s %s state count=%d size=%d s_gap=%d \r\n", s.log_tag, s.what, *s.count, size, static_cast<int>(gap));
  }
  if (!s.log_after_count) ++*s.count;
  // At the limit the count restarts, so a stream that stays stalled reports again every limit
  // checks, for example every 10 with the motion rule. A rule with no report tag sends only the
  // code through Wchar_shm_r_to_s.
  if (*s.count >= s.limit) {
    *s.count = 0;
    if (s.report_tag != nullptr) {
      char line[96];
      snprintf(line, sizeof line, "%s r_to_s %s", s.report_tag, s.report_name);
      report(s.code, line);
    } else {
      Wchar_shm_r_to_s(s.code);
    }
  }
}

}  // namespace rec
