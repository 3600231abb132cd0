// The recorder program skeleton shared by the recording programs: command
// line, start handshake with the controller, platform start-up, the UI,
// command and OSD threads, the 20 ms main loop and the stop sequence. Each
// program fills the Hooks with its own steps.
//
// Threads of a recording program (all started by rec::run):
//   main   main_loop: the 200 ms order tick with the program's hooks (orders,
//          status word, event gate and time-out, stall checks, GPS copy).
//   cmd    command_loop: the queued recorder commands, the platform calls.
//   osd    the OSD thread: a frame-info record every 100 ms, the OSD line.
//   ui     the platform's UI loop.
//   obs    the platform's observers (recording and preview callbacks), on
//          the platform's own threads.
//
// Words two threads touch: writer -> readers, guard.
//   timer_running_, stop_requested_   main, signal -> all             atomic
//   TickFlag_100ms          main adds -> osd takes                       atomic
//   VidInfo_Count           osd counts, obs (new file, clip start) reset atomic
//   Mic_OnOff               main (orders) -> osd                         atomic
//   Ver_Info, Rec_Mode      main (orders), osd (high temperature, mode)
//                           -> osd prints                       Osd_Text_Lock
//   GpsDd                   main (copy of the packet) -> osd, obs  GpsDd_lock_
//   Event_Type_Char, Event_Rec_Flag, Event_Rec_Timer, Event_Start_Falg,
//   Event_Start_Count, Event_Complete_Flag (motion)
//                           main (event start, time-out) <-> obs (clip
//                           finished), osd reads the type  Event_Words_Lock
//   RecSize_*, Rec_FileSize_*, RecErr_*, the DbgSize_* and File_Size_*
//   words (recorder_checks.h)
//                           obs (size report, new file) <-> main (stall
//                           checks, arming and clears)      Size_Words_Lock
//   Fcws_*, Ldws_* (driving recorder)
//                           obs (preview callbacks) <-> main (time-out)
//                                                            Adas_Words_Lock
//   motion_pending_ (motion recorder)  obs -> main                   atomic
//   ZVDBG_Level             main (debug order) -> obs, osd              atomic
// Set before the threads start and only read after: file_ext, RearCam_Char,
// the bitrate and brightness letters, Adas_Flag, Fcws_Detect_Sens, the
// configuration tables. ErrCnt_MediaTimeOut and DbgCnt_A belong to the
// observers, current_fps_ and ctx.recording to cmd, the rest to main.
// No lock is held while calling into the platform (its observers may run
// on the calling thread), and none is taken inside another.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "clip_name.h"
#include "corva.h"
#include "recorder_checks.h"

// Run flag of the main loop and the OSD thread.
extern std::atomic<bool> timer_running_;
// Set by every stop path before the joins, so a thread that still waits for
// timer_running_ ends as well.
extern std::atomic<bool> stop_requested_;
// 100 ms ticks not yet taken by the OSD thread.
extern std::atomic<int> TickFlag_100ms;

extern char file_ext[6];
extern bool is_avi_format_;
extern bool rear_disabled_;
extern char RearCam_Char;
#include "controller_globals.h"  // Cfg_Model_Number, Sub_Model_Number
extern int DBG_Level_Old;
extern int ZVDBG_vChar;
extern int DebugLevel;
extern unsigned char ma_strd_data_header_[18];

// What the order handling, the observers and the OSD thread of every
// recording program share.
#include "gps_packet.h"
extern Gps_PsData GpsDd;      // the program's copy of the start packet
extern std::atomic<int> VidInfo_Count;  // frame-info records since the clip began
extern std::atomic<int> Mic_OnOff;      // 1 while sound is recorded
extern char Bitrate_F, Bitrate_R, Brightn_F, Brightn_R;
// Guards Ver_Info and Rec_Mode: written through rec::set_ver_info and
// rec::set_rec_mode, copied out by the OSD line.
extern std::mutex Osd_Text_Lock;
extern char Ver_Info[16];     // status word of the OSD line
extern char Rec_Mode[16];     // recording-mode word of the OSD line
// Guards the event words of the running program: Event_Type_Char here and
// each program's Event_Rec_Flag, Event_Rec_Timer, Event_Start_Falg,
// Event_Start_Count (and the motion recorder's Event_Complete_Flag).
extern std::mutex Event_Words_Lock;
extern char Event_Type_Char;  // order of the running clip, 0 none

namespace rec {

struct Args {
  std::string ext;  // the extension argument, whole
  int front_id = 0;
  int rear_id = -1;
  int rotation = 0;
  int rear_type = 720;
};

// The recorder usage line with the program's name.
void print_usage(FILE* fp, const char* program);
// Reads the recorder command line. Fewer than 4 arguments: returns -1, with
// the usage line on standard error unless the program printed it already.
int parse_args(int argc, char** argv, Args* out, bool usage_on_error = true);
// file_ext, is_avi_format_, rear_disabled_ and RearCam_Char from the args.
void apply_args(const Args& args);

// The 18-byte stream data header; model 5 has its own text only in the
// driving recorder.
void fill_header(int model, bool driving, unsigned char out[18]);

// The start banner of the programs that print one, through __tlog0 at
// level 4: "\r\n", the start and build lines; `end` closes the build line.
// With `marks` a console line "\r" comes before and after it.
void print_start_info(const char* tag, const char* program, const char* end, bool marks);
extern const char kBuildDate[];
extern const char kBuildTime[];

// Shared memory attached, the configuration record read into v3Cfg_Run_,
// the model's flags and the debug level set; logs the configuration line
// "[name] Cfg_Model_Number=..." (with the firmware text when `fwv`).
void read_config(const char* name, bool fwv);

// Console line of the family: time prefix, text, flush.
void con(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes a report byte into r_to_s and logs its line (none when null).
void report(unsigned char value, const char* line);

// What the command thread works with.
struct Context {
  std::shared_ptr<corva::Object> screen;
  std::shared_ptr<corva::Object> window;
  std::shared_ptr<corva::Object> fixed;
  std::shared_ptr<corva::Object> preview;
  std::shared_ptr<corva::Object> recorder;
  std::shared_ptr<corva::MediaObserver> observer;
  Args args;
  int width = 0;
  int height = 0;
  bool recording = false;  // the command thread's recording flag
};
extern Context ctx;

void postCommand(int command);
void cancel_handler(int sig);

// The menu printed with the name of every order taken: the program's menu
// lines, the debug level from which they are printed (0: always) and the
// platform log tag. Below that level only the name between dash lines, with
// the time prefix; from it the dash lines on standard output, the name and
// the lines through the platform log at level 4 with the tag.
struct Menu {
  const char* const* lines;
  int count;
  int verbose_level;
  const char* tag;
};
void print_menu(const Menu& menu, unsigned char order);

struct Hooks {
  const char* name = "recorder";  // log prefix "[name]"
  const char* folder = clipname::kFolders[clipname::kDriving].path;
  bool driving = true;  // header text of model 5
  int kStartRecording = 0;
  int kStopRecording = 1;
  int kRecorderExitNow = 4;
  // startRecording with its bool argument (0 or 1), or without it (-1).
  int start_flag = -1;
  // Parking recorders: '0' is not reported at start, the run flag is set
  // from the start (no rear detection, the OSD thread does not wait).
  bool report_none_at_start = true;
  bool runs_from_start = false;
  bool log_rear_type = true;
  // Messages of the program's own style; null: the driving recorder's.
  void (*usage)(int argc, char** argv) = nullptr;  // printed at every start
  bool cameras_before_init = false;  // the camera check before initialize
  void (*cameras_equal)() = nullptr;
  void (*recorder_log)(const void* recorder) = nullptr;  // null: creation failed
  void (*start_failed)() = nullptr;
  void (*before_start_report)() = nullptr;  // after the time alignment
  const char* start_line = "rec] r_to_s CMD_NUM_START";
  const char* started_line = nullptr;  // "[name] Recording Start."
  const char* exit_lines[3] = {"rec] r_to_s CMD_NUM_EXIT", "rec] r_to_s CMD_NUM_EXIT 2",
                               "rec] r_to_s CMD_NUM_EXIT 3"};
  // Places the preview in its container instead of the driving recorder's
  // fixedPut, screenAdd, setPos, setSize and initial layout.
  void (*place_preview)(Context&) = nullptr;
  // An order of the program's own waiting behind the cell's (0 none); it is
  // taken at every poll, after the cell's order.
  unsigned char (*pending_order)() = nullptr;
  void (*start_banner)() = nullptr;
  void (*init_value)() = nullptr;
  void (*init_system)() = nullptr;
  void (*start_values)(const Args&) = nullptr;
  void (*start_reason)(unsigned char) = nullptr;
  void (*setting_logs)() = nullptr;
  corva::KeyValueMap (*init_map)() = nullptr;
  corva::KeyValueMap (*ui_map)() = nullptr;
  corva::KeyValueMap (*camera_map)(const Args&) = nullptr;
  corva::KeyValueMap (*preview_map)(const Args&) = nullptr;
  void (*preview_layout)(Context&) = nullptr;
  std::shared_ptr<corva::ui::PreviewObserver> (*preview_observer)() = nullptr;
  std::shared_ptr<corva::ui::PreviewFrameObserver> (*frame_observer)() = nullptr;
  void (*preview_adas)(Context&) = nullptr;
  std::shared_ptr<corva::MediaObserver> (*recording_observer)() = nullptr;
  void (*adas_switch)(Context&) = nullptr;
  void (*on_start)() = nullptr;                  // after the '2'
  void (*order)(unsigned char) = nullptr;        // orders above '0' but '1'
  void (*status)(int) = nullptr;                 // raw byte every 200 ms
  void (*timer)() = nullptr;                     // every 200 ms
  void (*one_second)() = nullptr;
  // The once-a-second stall checks, after the one_second hook; null: none.
  const StallRule* stall = nullptr;
  // The order's menu; a print_menu hook prints one of its own instead.
  const Menu* menu = nullptr;
  void (*print_menu)(unsigned char) = nullptr;
  void (*command)(Context&, int) = nullptr;      // commands but the exit
  void (*exit_command)(Context&) = nullptr;      // on kRecorderExitNow
  void (*osd_thread)() = nullptr;                // body while running
  void (*read_gps)() = nullptr;
  bool debug_order = true;  // the 200 ms tick checks for a debug order
};

// The whole program: start-up, loop and stop. The exit status.
int run(int argc, char** argv, const Hooks& hooks);

// Loop pieces, exposed for tests.
// Time alignment to 600..650 ms within the second: the number of sleeps,
// 2000 when the window was missed. `tag` names the program in its lines.
int align_time(const char* tag = "v3rec");
// One pass of the tick arithmetic: true when a 100 ms tick falls due.
struct Ticker {
  int prev = 0;
  int acc = 0;
  int ticks = 0;
  // Returns 0 (no tick), 1 (100 ms tick), 2 (200 ms tick), 3 (200 ms tick
  // carrying the one-second event).
  int pass(int now);
};
// One 200 ms tick: the order take, the hooks. False when the exit order came.
bool order_tick(const Hooks& hooks, bool second);
// The 20 ms main loop from the ticker's reference time until the exit order,
// or until *run_flag is cleared when there is one.
void main_loop(const Hooks& hooks, Ticker ticker, const std::atomic<bool>* run_flag);
// Runs the command thread's loop until kRecorderExitNow.
void command_loop(const Hooks& hooks);
// The parking recorders' preview: it fills the screen, the picture in
// picture is half its width and height, aligned centre and end.
void place_preview_parking(Context& c);

// Drops every queued command.
void reset_queue();

// Test fixtures only: every word of the skeleton, its record checks and its
// OSD thread as a fresh process has it, the queue emptied and the context
// dropped. No thread of the program may run; the locks stay as they are.
void reset_for_tests();

// Start values shared by the recorders that take their bitrates from the
// configuration: bits per second of the front and rear stream, and the
// frame rate.
void recording_bitrates(int* front, int* rear);
int recording_frame_rate();

// The path of a clip in `folder` named after the local time now (channel 0:
// no channel letter).
std::string clip_path(const clipname::Folder& folder, char channel, std::string_view ext);

// Ver_Info: cleared, then the text with its terminator; the firmware
// version text followed by one blank.
void set_ver_info(const char* text);
void set_version_text();
// Rec_Mode likewise.
void set_rec_mode(const char* text);

// The size report 'm' in r_to_s: the n data words first, then byte 0 by
// compare-and-swap from 0, '0' or 'm', so an unread report of another kind
// stays (the next size report follows within a second). 1 when written.
int write_size_report(const int32_t* data, int n);

}  // namespace rec
