// The record-size values every recording program keeps from the platform's
// size reports, and the once-a-second stall checks over them. The programs
// differ only in the tags of the lines and in how many stalled seconds make
// a report: that is their StallRule.
#pragma once
#include <atomic>
#include <mutex>

// Guards every word below: the size report and the new file (platform
// observers) against the stall checks, arming and clears (main loop). The
// functions below take it themselves but stall_check, which runs under it.
extern std::mutex Size_Words_Lock;

// Sizes in KB: the last reported (New), the one seen by the previous check
// (Old); stalled checks in a row (Count) and the log dividers (F1, R1,
// Cnt1); a check runs while its Flag is 1.
// The New sizes are written by the platform's observer thread and read by
// the main loop's checks: atomic, and changed with the rest under
// Size_Words_Lock.
extern std::atomic<int> RecSize_F_New, RecSize_R_New, Rec_FileSize_New;
extern int RecSize_F_Old, RecSize_R_Old, Rec_FileSize_Old;
extern int RecErr_F_Count, RecErr_R_Count, Rec_FileSize_Count;
extern int RecErr_F1_Count, RecErr_R1_Count, Rec_FileSize_Cnt1;
extern int RecErr_F_Flag, RecErr_R_Flag, Rec_FileSize_Flag;
// The previous sizes of the normal recording, the event and the motion
// clip, only for the growth figures of the size log lines.
extern int File_Size_Alw, DbgSize_F_Alw, DbgSize_R_Alw;
extern int File_Size_Evt, DbgSize_F_Evt, DbgSize_R_Evt;
extern int File_Size_Mot, DbgSize_F_Mot, DbgSize_R_Mot;

namespace rec {

// What one program's stall checks print and when they report.
struct StallRule {
  const char* log_tag;     // "<tag> Record_Err1 state count=..."
  const char* report_tag;  // "<tag> r_to_s CMD_NUM_REC_ERR1"; null: the report is not logged
  int video_limit;         // stalled checks in a row that report 'U' / 'V'
  int file_limit;          // the same for 'n'; 0: no file-size check
  int log_every;           // 1: every stall is logged, 2: every second one
  bool log_after_count;    // the logged count includes this stall
};

// Zeroes the New and Old sizes, the stalled counts, the log dividers and
// the normal recording's previous sizes; the flags stay.
void record_counts_clear();
// All of the above, the event and motion clips' previous sizes and the
// flags: the checks are off.
void record_sizes_clear();
// record_sizes_clear, then the front and file-size checks armed, the rear
// check only with a rear camera (RearCam_Char 'D').
void record_checks_arm();

// One check of the front, rear or file size.
void stall_check_front(const StallRule& rule, int size);
void stall_check_rear(const StallRule& rule, int size);
void stall_check_file(const StallRule& rule, int size);
// The once-a-second checks with the last reported sizes.
void stall_checks(const StallRule& rule);

// One stall check of a recorded size. A size of 0 counts as stalled;
// otherwise a growth above 2 KB (unsigned, so any shrinking too) resets the
// counts. Every `log_every`-th stall is logged; the `limit`-th in a row
// reports `code` and starts counting again.
struct StallCheck {
  int* flag;
  int* old;
  int* count;
  int* divider;
  int limit;
  int log_every;
  bool log_after_count;
  unsigned char code;
  const char* log_tag;
  const char* what;         // "Record_Err1", ...
  const char* report_tag;   // null: the report is not logged
  const char* report_name;  // "CMD_NUM_REC_ERR1", ...
};
// With Size_Words_Lock held.
void stall_check(const StallCheck& s, int size);

}  // namespace rec
