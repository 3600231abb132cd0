/*
 * Runs the shared life of a recording program, with every program-specific step supplied through a
 * Hooks table. run reads arguments and config, attaches the shared areas, brings up corva with a
 * UI thread, a preview and a recorder, then starts the command thread (command_loop fed by
 * postCommand) and the OSD thread. After the start report it runs main_loop: a Ticker turns the
 * microsecond clock into 100 ms ticks, and every second tick order_tick polls the controller's
 * orders; once a second it also runs the one-second and stall hooks. Shutdown lowers the flags,
 * joins the OSD thread, sends the exit command, joins it, and then tears down the recorder, the
 * shared areas and the UI.
 */
#include "recorder_skeleton.h"

#define LOG_TAG "RECORDER"
#define LOG_FILE "recorder_skeleton"

#include <signal.h>
#include <strings.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "debug_order.h"
#include "model_table.h"
#include "order_cells.h"
#include "record_checks.h"
#include "recorder_osd.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "time_base.h"
#include "util_files.h"

// The run flag: while true, the OSD thread passes and main_loop keeps going. cancel_handler and
// the stop sequence clear it.
std::atomic<bool> timer_running_{false};
// Tells a thread still waiting in osd_main that the timer will never start.
std::atomic<bool> stop_requested_{false};
// Pending 100 ms ticks: Ticker::pass adds them, and take_ticks in the OSD thread removes them.
std::atomic<int> TickFlag_100ms{0};
// Up to three extension characters plus the terminator.
char file_ext[6] = {};
bool is_avi_format_ = false;
bool rear_disabled_ = false;
char RearCam_Char = 'F';
int DBG_Level_Old = 0;
int ZVDBG_vChar = 0;
int DebugLevel = 0;
// The 18-byte data header given to every startRecording call.
unsigned char ma_strd_data_header_[18] = {};
Gps_PsData GpsDd;
std::atomic<int> VidInfo_Count{0};
std::atomic<int> Mic_OnOff{1};
char Bitrate_F = 'H', Bitrate_R = 'H', Brightn_F = '3', Brightn_R = '3';
// Guards Ver_Info and Rec_Mode between their setters and the OSD line builder.
std::mutex Osd_Text_Lock;
char Ver_Info[16];
char Rec_Mode[16];
// Guards Event_Type_Char, which the OSD thread reads to choose the mode word.
std::mutex Event_Words_Lock;
char Event_Type_Char;

namespace rec {

// The recorder, observer and UI handles shared by run, the command thread and the hooks.
Context ctx;

namespace {

struct RecorderCommand {
  int cmd;
};
// Commands run in the order they were posted; cmdq_lock_ guards the list, and cmdq_cond_ wakes
// command_loop.
std::list<RecorderCommand> cmdq_;
std::mutex cmdq_lock_;
std::condition_variable cmdq_cond_;

}  // namespace

void con(const char* fmt, ...) {
  char prefix[64] = {};
  // Every line starts with the wall-clock time. The body is cut at 1023 characters, and stdout is
  // flushed so the order matches other output.
  GetReal_hhmmss_msec(prefix);
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  printf("%s %s", prefix, text);
  fflush(stdout);
}

const char kBuildDate[] = "Apr 19 2021";
const char kBuildTime[] = "16:47:19";

void print_start_info(const char* tag, const char* program, const char* end, bool marks) {
  // With marks, a lone "\r" comes before and after; the short sleeps space this block from other
  // output.
  if (marks) con("\r");
  clk::sleep_ms(80);
  __tlog0(4, tag, "\r\n");
  __tlog0(4, tag, "===start_info: %s_%s_%s \r\n", program, "2021.02.10", "ZQ 1_8_9");
  __tlog0(4, tag, "===build_info: %s_%s %s", kBuildDate, kBuildTime, end);
  if (marks) con("\r");
  clk::sleep_ms(20);
}

void read_config(const char* name, bool fwv) {
  Read__shm_packet_cfg(&v3Cfg_Run_, 500);
  Cfg_Model_Number = Cfg_T07_VerSet_.model_number;
  Sub_Model_Number = Cfg_T07_VerSet_.sub_model_number;
  // Both fixed-size config texts get one extra zero byte, since they need not be terminated.
  char osd[17] = {};
  memcpy(osd, Cfg_V07_VerSet_.osd_model_name, 16);
  char fwv_text[10] = {};
  memcpy(fwv_text, Cfg_V07_VerSet_.fw_version_text, 9);
  if (fwv)
    con("[%s] Cfg_Model_Number=%d  Sub_Model_Number=%d osd=%s FWV=%s \r\n", name, Cfg_Model_Number,
        Sub_Model_Number, osd, fwv_text);
  else
    con("[%s] Cfg_Model_Number=%d  Sub_Model_Number=%d osd=%s \r\n", name, Cfg_Model_Number, Sub_Model_Number,
        osd);
  Set_Use_Model_Type_Define(Cfg_Model_Number);
  ZVDBG_Level = Cfg_V07_VerSet_.debug_level;
  ZVDBG_vChar = Cfg_V07_VerSet_.debug_channel;
  // The previous debug level starts equal to the configured one, so no change is seen until the
  // level really moves.
  DBG_Level_Old = ZVDBG_Level;
}

void report(unsigned char value, const char* line) {
  Wchar_shm_r_to_s(value);
  // A null line only writes the value to the shared area.
  if (line != nullptr) con("%s\n", line);
}

void print_usage(FILE* fp, const char* program) {
  fprintf(fp, "USAGE: %s <avi|mp4> <front camera id> <rear camera id> <rotation> [rear resolution]\n", program);
  fflush(fp);
}

int parse_args(int argc, char** argv, Args* out, bool usage_on_error) {
  // Fewer than five words fail, before any argument is read. atoi turns a non-number into 0
  // without any error.
  if (argc < 5) {
    if (usage_on_error) print_usage(stderr, argc > 0 ? argv[0] : "recorder");
    return -1;
  }
  out->ext = argv[1];
  out->front_id = atoi(argv[2]);
  out->rear_id = atoi(argv[3]);
  out->rotation = atoi(argv[4]);
  // When no rear resolution is given, 720 is used.
  out->rear_type = argc > 5 ? atoi(argv[5]) : 720;
  return 0;
}

void apply_args(const Args& args) {
  memset(file_ext, 0, sizeof file_ext);
  // Only the first three characters are kept, so "mp4x" is stored as "mp4"; the avi test below
  // compares the full text.
  strncpy(file_ext, args.ext.c_str(), 3);
  is_avi_format_ = strcasecmp(args.ext.c_str(), "avi") == 0;
  rear_disabled_ = args.rear_id < 0;
  // Only rear id 1 gives 'D', the mark that later code treats as a rear camera present. For
  // example, "mp4 0 1 0" gives 'D' and "mp4 0 2 0" gives 'F'. A negative id also sets
  // rear_disabled_.
  RearCam_Char = args.rear_id == 1 ? 'D' : 'F';
}

// Layout: bytes 0-1 are "$I", 2-7 the model text, 8-13 the version and 14-17 the channel text.
// Model numbers other than 1, 2 and 3 get the default text.
void fill_header(int model, bool driving, unsigned char out[18]) {
  const char* text = "ORBITA";
  if (model == 1) text = "K410__";
  if (model == 2) text = "KT410_";
  if (model == 3) text = "KR220_";
  memset(out, 0, 18);
  out[0] = '$';
  out[1] = 'I';
  if (model == 5 && driving)
    memcpy(out + 2, "K600_", 5);  // sixth byte stays zero
  else
    memcpy(out + 2, text, 6);
  memcpy(out + 8, "V1.8.9", 6);
  memcpy(out + 14, model == 2 ? "CH:1" : "CH:2", 4);
}

void postCommand(int command) {
  // The push and the notify both happen under the lock, so command_loop cannot miss the wake-up
  // between its check and its wait.
  std::lock_guard<std::mutex> lock(cmdq_lock_);
  cmdq_.push_back(RecorderCommand{command});
  cmdq_cond_.notify_one();
}

void cancel_handler(int) {
  // Only atomic flags are written, which a signal handler may do. Lowering the run flag ends
  // main_loop, and stop_requested_ releases a thread still waiting in osd_main.
  timer_running_ = false;
  stop_requested_ = true;
}

void reset_queue() {
  std::lock_guard<std::mutex> lock(cmdq_lock_);
  cmdq_.clear();
}

// Resets the globals, the OSD texts, the GPS copy, the size words, the context and the queue. The
// words other threads read are reset under the same locks those threads take.
void reset_for_tests() {
  timer_running_ = false;
  stop_requested_ = false;
  TickFlag_100ms = 0;
  memset(file_ext, 0, sizeof file_ext);
  is_avi_format_ = false;
  rear_disabled_ = false;
  RearCam_Char = 'F';
  DBG_Level_Old = 0;
  ZVDBG_vChar = 0;
  DebugLevel = 0;
  memset(ma_strd_data_header_, 0, sizeof ma_strd_data_header_);
  {
    std::lock_guard<std::mutex> lock(GpsDd_lock_);
    GpsDd = Gps_PsData{};
  }
  VidInfo_Count = 0;
  Mic_OnOff = 1;
  Bitrate_F = Bitrate_R = 'H';
  Brightn_F = Brightn_R = '3';
  set_ver_info("");
  set_rec_mode("");
  {
    std::lock_guard<std::mutex> lock(Event_Words_Lock);
    Event_Type_Char = 0;
  }
  Osd_Kind = OsdKind::kDriving;
  record_sizes_clear();
  ctx = Context();
  reset_queue();
}

void command_loop(const Hooks& hooks) {
  for (;;) {
    int cmd;
    {
      std::unique_lock<std::mutex> lock(cmdq_lock_);
      // The predicate guards against spurious wake-ups; a command runs after the lock is released,
      // so postCommand never waits for it.
      cmdq_cond_.wait(lock, [] { return !cmdq_.empty(); });
      cmd = cmdq_.front().cmd;
      cmdq_.pop_front();
      // On exit the rest of the queue is dropped under the lock, so nothing runs after the exit
      // hook.
      if (cmd == hooks.kRecorderExitNow) cmdq_.clear();
    }
    if (cmd == hooks.kRecorderExitNow) {
      if (hooks.exit_command != nullptr) hooks.exit_command(ctx);
      return;
    }
    if (cmd == hooks.kStartRecording) {
      // A negative start_flag selects the startRecording form without the bool argument.
      int r = hooks.start_flag < 0
                  ? corva::startRecording(ctx.recorder, ctx.observer, nullptr, ma_strd_data_header_, 18)
                  : corva::startRecording(ctx.recorder, ctx.observer, nullptr, hooks.start_flag != 0,
                                          ma_strd_data_header_, 18);
      // On failure ctx.recording stays as it was, and either the program's hook or a log line
      // reports it.
      if (r < 0) {
        if (hooks.start_failed != nullptr)
          hooks.start_failed();
        else
          TLOG(0x10, "start recording failed\r\n");
      } else {
        ctx.recording = true;
      }
    } else if (cmd == hooks.kStopRecording) {
      // The recording flag is cleared only when stopRecording returns 0.
      if (corva::stopRecording(ctx.recorder) == 0) ctx.recording = false;
      TLOG(0x80000, "got kStopRecording, stopped? %d\r\n", ctx.recording ? 1 : 0);
    } else if (hooks.command != nullptr) {
      hooks.command(ctx, cmd);
    }
  }
}

int align_time(const char* tag) {
  con("[%s] TimeSync_Start : secNew=%d tk=%d \r\n", tag, sysTime_usec(), 0);
  int sleeps = 0;
  for (;;) {
    int us = sysTime_usec();
    // Polls every 5 ms until sysTime_usec reads between 600000 and 650000. The window is 50 ms
    // wide, so it is normally hit within one second, about 200 sleeps. After 2000 sleeps (about 10
    // s) it gives up, and the return value is the sleep count.
    if (us >= 600000 && us <= 650000) {
      con("[%s] TimeSync_Stop : secNew=%d tk=%d \r\n", tag, us, sleeps);
      return sleeps;
    }
    if (sleeps == 2000) {
      con("[%s] TimeSync_Stop : secNew=%d tk=%d timeout \r\n", tag, us, 2000);
      return 2000;
    }
    clk::sleep_ms(5);
    ++sleeps;
  }
}

int Ticker::pass(int now) {
  // Readings wrap at 10,000,000, and the modulo bridges the wrap: prev 9,990,000 and now 10,000
  // give a delta of 20,000. A pass emits at most one tick and keeps the remainder, so a late pass
  // catches up over the next ones.
  int delta = (now + 10000000 - prev) % 10000000;
  acc += delta;
  prev = now;
  if (acc <= 99999) return 0;
  acc -= 100000;
  ++ticks;
  TickFlag_100ms.fetch_add(1);
  // Odd ticks return 1. Even ticks return 2, or 3 on every tenth tick, which is once a second.
  if (ticks % 2 != 0) return 1;
  return ticks % 10 == 0 ? 3 : 2;
}

namespace {

void print_menu_lines(unsigned char order, bool verbose, const char* tag, const char* const* lines, int n) {
  char name[64] = {};
  Printf_CMD_NUM_name(static_cast<char>(order), name);
  static const char kDashes[] = "------------------------------------------------------";
  // The quiet form prints only the order's name between dashes; the verbose form adds the menu
  // lines through the program's log tag.
  if (!verbose) {
    printf("\n");
    con("%s\n", kDashes);
    con("[Menu] = %s \n", name);
    con("%s\n", kDashes);
    return;
  }
  printf("\n%s\n", kDashes);
  fflush(stdout);
  __tlog0(4, tag, "[Menu] = %s \n", name);
  for (int i = 0; i < n; ++i) __tlog0(4, tag, "%s", lines[i]);
  printf("%s\n", kDashes);
  fflush(stdout);
}

void menu(const Hooks& hooks, unsigned char order) {
  // A program's own print_menu hook wins over its menu table.
  if (hooks.print_menu != nullptr)
    hooks.print_menu(order);
  else if (hooks.menu != nullptr)
    print_menu(*hooks.menu, order);
}

}  // namespace

bool order_tick(const Hooks& hooks, bool second) {
  unsigned char b = Rchar_shm_s_to_r();
  // Only order bytes above '0' are taken. When Take_Order returns 0, b becomes CMD_NUM_NONE, so
  // status sees no order and the byte is tried again at the next poll.
  if (b > '0') {
    unsigned char taken = Take_Order_shm_s_to_r();
    if (taken != 0) {
      b = taken;
      // A reboot order is handled as an exit; a false return makes main_loop return and leads to
      // the stop sequence.
      unsigned char order = b == CMD_NUM_REBOOT ? CMD_NUM_EXIT : b;
      menu(hooks, order);
      if (order == CMD_NUM_EXIT) {
        if (hooks.pending_order != nullptr) hooks.pending_order();  // dropped with the stop
        return false;
      }
      if (hooks.order != nullptr) hooks.order(order);
    } else {
      b = CMD_NUM_NONE;  // taken at the next poll
    }
  }
  // An order the program held back runs after the taken one, with its menu printed first.
  unsigned char pending = hooks.pending_order != nullptr ? hooks.pending_order() : 0;
  if (pending != 0) {
    menu(hooks, pending);
    if (hooks.order != nullptr) hooks.order(pending);
  }
  // The hooks run in this order on every poll (200 ms). The one-second hook and the stall checks
  // run only when the ticker marks a full second.
  if (hooks.status != nullptr) hooks.status(b);
  if (hooks.debug_order) Check_Rec_Debug_Level_Change__by_Cmd4(b);
  if (hooks.timer != nullptr) hooks.timer();
  if (hooks.read_gps != nullptr) hooks.read_gps();
  if (second && hooks.one_second != nullptr) hooks.one_second();
  if (second && hooks.stall != nullptr) stall_checks(*hooks.stall);
  return true;
}

void main_loop(const Hooks& hooks, Ticker ticker, const std::atomic<bool>* run_flag) {
  // With a null run flag, the loop ends only through an exit order. Each 20 ms sleep means about
  // five passes per tick.
  while (run_flag == nullptr || *run_flag) {
    int due = ticker.pass(sysTime_tnus());
    if (due >= 2 && !order_tick(hooks, due == 3)) return;
    clk::sleep_ms(20);
  }
}

namespace {

void osd_main(const Hooks* hooks) {
  while (!timer_running_ && !stop_requested_) clk::sleep_ms(100);
  if (stop_requested_) return;
  if (hooks->osd_thread != nullptr) hooks->osd_thread();
}

void call(void (*f)()) {
  if (f != nullptr) f();
}

}  // namespace

namespace {

void extension_check(const Args& args) {
  // Only a warning: the program goes on with any extension.
  if (strcasecmp(args.ext.c_str(), "avi") != 0 && strcasecmp(args.ext.c_str(), "mp4") != 0)
    fprintf(stderr, "file extension must be either \"avi\" or \"mp4\"\n");
}

// Equal camera ids end the program.
bool cameras_differ(const Hooks& hooks, const Args& args) {
  if (args.front_id != args.rear_id) return true;
  if (hooks.cameras_equal != nullptr)
    hooks.cameras_equal();
  else
    TLOG(0x10, "Enter the different cameras.\r\n");
  return false;
}

// The driving recorder's placement: the view fills the screen, then the
// program's initial picture-in-picture layout.
void place_preview_default(const Hooks& hooks) {
  // The default layout puts the preview at the origin at full screen size before the program's
  // picture-in-picture hook runs.
  corva::ui::fixedPut(ctx.fixed, ctx.preview, 0, 0);
  corva::ui::screenAdd(ctx.screen, ctx.window);
  corva::ui::setPos(ctx.preview, 0, 0);
  corva::ui::setSize(ctx.preview, ctx.width, ctx.height);
  if (hooks.preview_layout != nullptr) hooks.preview_layout(ctx);
}

}  // namespace

int run(int argc, char** argv, const Hooks& hooks) {
  Args args;
  // With a usage hook, the banner and usage always print, and parse_args runs only when five or
  // more words are given. Otherwise a parse failure ends the program before the banner.
  if (hooks.usage != nullptr) {
    call(hooks.start_banner);
    hooks.usage(argc, argv);
    if (argc < 5) return -1;
    parse_args(argc, argv, &args);
  } else {
    if (parse_args(argc, argv, &args) != 0) return -1;
    call(hooks.start_banner);
  }
  // A program that runs from the start lets the OSD thread begin at once; the others set the flag
  // after their start checks below.
  timer_running_ = hooks.runs_from_start;
  stop_requested_ = false;
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_Config();
  Init_Value_Util();
  call(hooks.init_value);
  Init_System_Config();
  Init_System_Util();
  call(hooks.init_system);
  read_config(hooks.name, true);

  apply_args(args);
  ctx.args = args;
  if (hooks.log_rear_type)
    con("[%s] cam_num_F=%d cam_num_R=%d RearCam_Char=%c Type=%d \r\n", hooks.name, args.front_id, args.rear_id,
        RearCam_Char, args.rear_type);
  else
    con("[%s] cam_num_F=%d cam_num_R=%d RearCam_Char=%c \r\n", hooks.name, args.front_id, args.rear_id,
        RearCam_Char);
  if (hooks.start_values != nullptr) hooks.start_values(args);

  if (hooks.report_none_at_start) {
    Wchar_shm_r_to_s(CMD_NUM_NONE);
    con("rec] r_to_s CMD_NUM_NONE\n");
  }
  // The controller's start reason is read once and then cleared to CMD_NUM_NONE, so order_tick
  // does not take it as an order.
  unsigned char reason = Rchar_shm_s_to_r();
  if (hooks.start_reason != nullptr) hooks.start_reason(reason);
  Wchar_shm_s_to_r(CMD_NUM_NONE);
  DebugLevel = Load_Int_Value_From_Text_File("/mnt/extsd/debug_mode.txt", 1);
  call(hooks.setting_logs);

  // A program chooses whether the extension and camera checks run before or after
  // corva::initialize.
  if (hooks.cameras_before_init) {
    extension_check(args);
    if (!cameras_differ(hooks, args)) return -1;
  }
  if (corva::initialize(hooks.init_map != nullptr ? hooks.init_map() : corva::KeyValueMap{}) < 0) {
    TLOG(0x10, "Corva init failed\n");
    return -1;
  }
  if (!hooks.cameras_before_init) {
    extension_check(args);
    if (!cameras_differ(hooks, args)) return -1;
  }
  signal(SIGINT, cancel_handler);
  if (corva::ui::setup(hooks.ui_map != nullptr ? hooks.ui_map() : corva::KeyValueMap{}) < 0) return -1;
  // The UI loop runs on its own thread until corva::ui::cleanup; both exit paths join it.
  std::thread ui_thread([] { corva::ui::run(); });

  corva::configCameras(hooks.camera_map != nullptr ? hooks.camera_map(args) : corva::KeyValueMap{});
  ctx.screen = corva::ui::getDefaultScreen();
  ctx.width = corva::ui::screenWidth(ctx.screen);
  ctx.height = corva::ui::screenHeight(ctx.screen);

  // The same map configures both the preview and the recorder.
  corva::KeyValueMap map = hooks.preview_map != nullptr ? hooks.preview_map(args) : corva::KeyValueMap{};
  ctx.window = corva::ui::createWindow("Live1");
  ctx.fixed = corva::ui::createFixed();
  corva::ui::containerAdd(ctx.window, ctx.fixed);
  ctx.preview = corva::ui::createPreview(0, map);
  if (hooks.place_preview != nullptr)
    hooks.place_preview(ctx);
  else
    place_preview_default(hooks);
  if (hooks.preview_observer != nullptr) corva::ui::setPreviewObserver(ctx.preview, hooks.preview_observer());
  if (hooks.frame_observer != nullptr) corva::ui::setPreviewFrameObserver(ctx.preview, hooks.frame_observer());
  if (hooks.preview_adas != nullptr) hooks.preview_adas(ctx);
  corva::ui::previewStart(ctx.preview);

  ctx.observer = hooks.recording_observer != nullptr ? hooks.recording_observer()
                                                     : std::make_shared<corva::MediaObserver>();
  ctx.recorder = corva::createRecorder(hooks.folder, map);
  if (hooks.recorder_log != nullptr)
    hooks.recorder_log(ctx.recorder.get());
  else if (ctx.recorder != nullptr)
    TLOG(0x80000, "recorder created %p\r\n", static_cast<void*>(ctx.recorder.get()));
  else
    TLOG(0x10, "recorder creation failed!\r\n");
  // Without a recorder, no command or OSD thread exists yet, so only the UI and corva are torn
  // down.
  if (ctx.recorder == nullptr) {
    corva::ui::previewStop(ctx.preview);
    corva::ui::cleanup();
    ui_thread.join();
    corva::finalize();
    return 0;
  }
  // The header is filled before the command thread exists, so the first startRecording already
  // sends it.
  fill_header(Cfg_Model_Number, hooks.driving, ma_strd_data_header_);

  std::thread cmd_thread(command_loop, hooks);
  std::thread osd_thread(osd_main, &hooks);
  if (hooks.adas_switch != nullptr) hooks.adas_switch(ctx);

  if (!hooks.runs_from_start) {
    bool detected = true;
    // With a rear camera ('D'), a failed detection raises the stop before the timer ever runs. The
    // log prints the 100 ms delay as "%d00" with 1.
    if (RearCam_Char == 'D' && Check_Rear_Camera_Detect__before_record__While_Recorder() < 0) {
      timer_running_ = false;
      stop_requested_ = true;
      detected = false;
    }
    if (detected) {
      con("[v3rec] Start Main. %c, Delay=%d00msec \r\n", RearCam_Char, 1);
      clk::sleep_ms(100);
      // A SIGINT that arrived during the delay keeps the timer off.
      if (!stop_requested_) timer_running_ = true;
    }
  }
  call(hooks.read_gps);

  if (timer_running_) {
    align_time();
    call(hooks.before_start_report);
    Ticker ticker;
    // Seeding prev makes the first delta the time since now rather than since zero.
    ticker.prev = sysTime_tnus();
    Wchar_shm_r_to_s(CMD_NUM_START);
    if (hooks.start_line != nullptr) con("%s\n", hooks.start_line);
    call(hooks.on_start);
    if (hooks.started_line != nullptr)
      con("%s", hooks.started_line);
    else
      con("[%s] Recording Start.\r\n", hooks.name);
    call(hooks.read_gps);
    // Recording is started through the command thread only after the start report and the start
    // hooks.
    postCommand(hooks.kStartRecording);
    main_loop(hooks, ticker, &timer_running_);
  }

  // Stop sequence; the controller kills us 1.35 s after the first '1'.
  timer_running_ = false;
  stop_requested_ = true;
  // The exit value is written at each stage, and a null line only skips its log. The OSD thread is
  // joined before the exit command, so no stream data reaches the recorder while it is being
  // stopped.
  report(CMD_NUM_EXIT, hooks.exit_lines[0]);
  osd_thread.join();
  report(CMD_NUM_EXIT, hooks.exit_lines[1]);
  postCommand(hooks.kRecorderExitNow);
  cmd_thread.join();
  report(CMD_NUM_EXIT, hooks.exit_lines[2]);
  // The recorder is destroyed only after the command thread has ended, so no command can still use
  // it.
  corva::destroyRecorder(ctx.recorder);
  Detach_All_Shm_Id_cmd_packet(1);
  corva::ui::previewStop(ctx.preview);
  corva::ui::cleanup();
  ui_thread.join();
  corva::finalize();
  return 0;
}

void place_preview_parking(Context& c) {
  corva::ui::setSize(c.preview, c.width, c.height);
  corva::ui::fixedPut(c.fixed, c.preview, 0, 0);
  corva::ui::screenAdd(c.screen, c.window);
  // The inset is half the screen in each direction: a 1920x1080 screen gives a 960x540
  // picture-in-picture.
  corva::ui::previewSetPIPSize(c.preview, c.width / 2, c.height / 2);
  corva::ui::previewAlignPIPSurface(c.preview, corva::ui::POSITION_CENTER, corva::ui::POSITION_END);
}

void recording_bitrates(int* front, int* rear) {
  if (Cfg_T01_Videos_.rec_use_bitrate == 1) {
    *front = v3Cfg_Run_.rec_f_bitrate * 1024;
    *rear = v3Cfg_Run_.rec_r_bitrate * 1024;
    return;
  }
  // The table words come from the controller's area: scaled in 64 bits, so
  // a rate out of range falls back instead of wrapping into the range.
  const int64_t front_bps = int64_t{Cfg_V01_Videos_.f_bitrate_kbps} * 1024;
  *front = front_bps < 5120000 || front_bps > 12288000 ? 7340032 : static_cast<int>(front_bps);
  const int64_t rear_bps = int64_t{Cfg_V01_Videos_.r_bitrate_kbps} * 1024;
  *rear = rear_bps < 3072000 || rear_bps > 12288000 ? 5242880 : static_cast<int>(rear_bps);
  // With Set_Rear_2Ch at 1, fixed rates replace both results, whatever the tables hold.
  if (Set_Rear_2Ch == 1) {
    *front = 7340032;
    *rear = 2097152;
  }
}

int recording_frame_rate() {
  // A configured rate wins; otherwise two-channel recording gets 30 and the others 60.
  if (v3Cfg_Run_.fps_set != 0) return v3Cfg_Run_.fps_set;
  return Set_Rear_2Ch != 0 ? 30 : 60;
}

std::string clip_path(const clipname::Folder& folder, char channel, std::string_view ext) {
  struct tm t = {};
  // The clip name carries the local time at the moment of the call.
  clk::local(clk::now(), &t);
  return clipname::path(folder, clipname::stamp(t), channel, ext);
}

void set_ver_info(const char* text) {
  std::lock_guard<std::mutex> lock(Osd_Text_Lock);
  // Zeroing first and copying at most 15 bytes keeps the text terminated, and the lock keeps the
  // OSD reader from seeing half of it.
  memset(Ver_Info, 0, sizeof Ver_Info);
  strncpy(Ver_Info, text, sizeof Ver_Info - 1);
}

void set_version_text() {
  char fw[10] = {};
  memcpy(fw, Cfg_V07_VerSet_.fw_version_text, 9);
  char text[16] = {};
  // The firmware text is followed by a space to separate it from the next OSD field.
  snprintf(text, sizeof text, "%s ", fw);
  set_ver_info(text);
}

void set_rec_mode(const char* text) {
  std::lock_guard<std::mutex> lock(Osd_Text_Lock);
  memset(Rec_Mode, 0, sizeof Rec_Mode);
  strncpy(Rec_Mode, text, sizeof Rec_Mode - 1);
}

void print_menu(const Menu& menu, unsigned char order) {
  // A level of 0 or less is always verbose; otherwise the debug level must reach it.
  const bool verbose = menu.verbose_level <= 0 || ZVDBG_Level >= menu.verbose_level;
  print_menu_lines(order, verbose, menu.tag, menu.lines, menu.count);
}

int write_size_report(const int32_t* data, int n) {
  // A 4-byte order area comes first, then n 32-bit words: n = 3 needs 16 bytes. When that range
  // fails, nothing is written and 0 is returned.
  const int bytes = 4 + 4 * n;
  if (!Shm_Range_Ok(Shm_addr_r_to_s, 0, bytes)) return 0;
  Write_to_ShmAddr_Point(Shm_addr_r_to_s, 4, data, 4 * n);
  static const unsigned char kAccepted[] = {0, CMD_NUM_NONE, CMD_NUM_REC_DATA};
  // The words are written first; REC_DATA is then offered with 0, NONE and REC_DATA as the
  // accepted current values.
  return Put_Order_If(Shm_addr_r_to_s, CMD_NUM_REC_DATA, kAccepted, 3);
}

}  // namespace rec
