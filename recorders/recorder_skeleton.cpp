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
#include "run_tables.h"
#include "shm_areas.h"
#include "time_base.h"
#include "util_files.h"

std::atomic<bool> timer_running_{false};
std::atomic<bool> stop_requested_{false};
std::atomic<int> TickFlag_100ms{0};
char file_ext[6] = {};
bool is_avi_format_ = false;
bool rear_disabled_ = false;
char RearCam_Char = 'F';
int DBG_Level_Old = 0;
int ZVDBG_vChar = 0;
int DebugLevel = 0;
unsigned char ma_strd_data_header_[18] = {};

namespace rec {

Context ctx;

namespace {

struct RecorderCommand {
  int cmd;
};
std::list<RecorderCommand> cmdq_;
std::mutex cmdq_lock_;
std::condition_variable cmdq_cond_;

}  // namespace

void con(const char* fmt, ...) {
  char prefix[64] = {};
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
  DBG_Level_Old = ZVDBG_Level;
}

void report(unsigned char value, const char* line) {
  Wchar_shm_r_to_s(value);
  con("%s\n", line);
}

void print_usage(FILE* fp, const char* program) {
  fprintf(fp, "USAGE: %s <avi|mp4> <front camera id> <rear camera id> <rotation> [rear resolution]\n", program);
  fflush(fp);
}

int parse_args(int argc, char** argv, Args* out, bool usage_on_error) {
  if (argc < 5) {
    if (usage_on_error) print_usage(stderr, argc > 0 ? argv[0] : "recorder");
    return -1;
  }
  out->ext = argv[1];
  out->front_id = atoi(argv[2]);
  out->rear_id = atoi(argv[3]);
  out->rotation = atoi(argv[4]);
  out->rear_type = argc > 5 ? atoi(argv[5]) : 720;
  return 0;
}

void apply_args(const Args& args) {
  memset(file_ext, 0, sizeof file_ext);
  strncpy(file_ext, args.ext.c_str(), 3);
  is_avi_format_ = strcasecmp(args.ext.c_str(), "avi") == 0;
  rear_disabled_ = args.rear_id < 0;
  RearCam_Char = args.rear_id == 1 ? 'D' : 'F';
}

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
  std::lock_guard<std::mutex> lock(cmdq_lock_);
  cmdq_.push_back(RecorderCommand{command});
  cmdq_cond_.notify_one();
}

void cancel_handler(int) {
  timer_running_ = false;
  stop_requested_ = true;
}

void reset_queue() {
  std::lock_guard<std::mutex> lock(cmdq_lock_);
  cmdq_.clear();
}

void command_loop(const Hooks& hooks) {
  for (;;) {
    int cmd;
    {
      std::unique_lock<std::mutex> lock(cmdq_lock_);
      cmdq_cond_.wait(lock, [] { return !cmdq_.empty(); });
      cmd = cmdq_.front().cmd;
      cmdq_.pop_front();
      if (cmd == hooks.kRecorderExitNow) cmdq_.clear();
    }
    if (cmd == hooks.kRecorderExitNow) {
      if (hooks.exit_command != nullptr) hooks.exit_command(ctx);
      return;
    }
    if (cmd == hooks.kStartRecording) {
      int r = corva::startRecording(ctx.recorder, ctx.observer, nullptr, ma_strd_data_header_, 18);
      if (r < 0)
        TLOG(0x10, "start recording failed\r\n");
      else
        ctx.recording = true;
    } else if (cmd == hooks.kStopRecording) {
      if (corva::stopRecording(ctx.recorder) == 0) ctx.recording = false;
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
  int delta = (now + 10000000 - prev) % 10000000;
  acc += delta;
  prev = now;
  if (acc <= 99999) return 0;
  acc -= 100000;
  ++ticks;
  TickFlag_100ms.fetch_add(1);
  if (ticks % 2 != 0) return 1;
  return ticks % 10 == 0 ? 3 : 2;
}

bool order_tick(const Hooks& hooks, bool second) {
  unsigned char b = Rchar_shm_s_to_r();
  if (b > '0') {
    unsigned char taken = Take_Order_shm_s_to_r();
    if (taken != 0) {
      b = taken;
      unsigned char order = b == CMD_NUM_REBOOT ? CMD_NUM_EXIT : b;
      if (hooks.print_menu != nullptr) hooks.print_menu(order);
      if (order == CMD_NUM_EXIT) return false;
      if (hooks.order != nullptr) hooks.order(order);
    } else {
      b = CMD_NUM_NONE;  // taken at the next poll
    }
  }
  if (hooks.status != nullptr) hooks.status(b);
  if (hooks.debug_order) Check_Rec_Debug_Level_Change__by_Cmd4(b);
  if (hooks.timer != nullptr) hooks.timer();
  if (hooks.read_gps != nullptr) hooks.read_gps();
  if (second && hooks.one_second != nullptr) hooks.one_second();
  return true;
}

void main_loop(const Hooks& hooks, Ticker ticker, const std::atomic<bool>* run_flag) {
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

int run(int argc, char** argv, const Hooks& hooks) {
  Args args;
  if (parse_args(argc, argv, &args) != 0) return -1;
  call(hooks.start_banner);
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
  con("[%s] cam_num_F=%d cam_num_R=%d RearCam_Char=%c Type=%d \r\n", hooks.name, args.front_id, args.rear_id,
      RearCam_Char, args.rear_type);
  if (hooks.start_values != nullptr) hooks.start_values(args);

  Wchar_shm_r_to_s(CMD_NUM_NONE);
  con("rec] r_to_s CMD_NUM_NONE\n");
  unsigned char reason = Rchar_shm_s_to_r();
  if (hooks.start_reason != nullptr) hooks.start_reason(reason);
  Wchar_shm_s_to_r(CMD_NUM_NONE);
  DebugLevel = Load_Int_Value_From_Text_File("/mnt/extsd/debug_mode.txt", 1);
  call(hooks.setting_logs);

  if (corva::initialize(hooks.init_map != nullptr ? hooks.init_map() : corva::KeyValueMap{}) < 0) {
    TLOG(0x10, "Corva init failed\n");
    return -1;
  }
  if (args.ext != "avi" && args.ext != "mp4" && strcasecmp(args.ext.c_str(), "avi") != 0 &&
      strcasecmp(args.ext.c_str(), "mp4") != 0)
    TLOG(0x08, "unknown file extension \"%s\", used as given\r\n", args.ext.c_str());
  if (args.front_id == args.rear_id) {
    TLOG(0x10, "Enter the different cameras.\r\n");
    return -1;
  }
  signal(SIGINT, cancel_handler);
  if (corva::ui::setup(hooks.ui_map != nullptr ? hooks.ui_map() : corva::KeyValueMap{}) < 0) return -1;
  std::thread ui_thread([] { corva::ui::run(); });

  corva::configCameras(hooks.camera_map != nullptr ? hooks.camera_map(args) : corva::KeyValueMap{});
  ctx.screen = corva::ui::getDefaultScreen();
  ctx.width = corva::ui::screenWidth(ctx.screen);
  ctx.height = corva::ui::screenHeight(ctx.screen);

  corva::KeyValueMap map = hooks.preview_map != nullptr ? hooks.preview_map(args) : corva::KeyValueMap{};
  auto window = corva::ui::createWindow("Live1");
  auto fixed = corva::ui::createFixed();
  corva::ui::containerAdd(window, fixed);
  ctx.preview = corva::ui::createPreview(0, map);
  corva::ui::fixedPut(fixed, ctx.preview, 0, 0);
  corva::ui::screenAdd(ctx.screen, window);
  corva::ui::setPos(ctx.preview, 0, 0);
  corva::ui::setSize(ctx.preview, ctx.width, ctx.height);
  if (hooks.preview_layout != nullptr) hooks.preview_layout(ctx);
  std::shared_ptr<corva::ui::PreviewObserver> preview_observer =
      hooks.preview_observer != nullptr ? hooks.preview_observer() : std::make_shared<corva::ui::PreviewObserver>();
  corva::ui::setPreviewObserver(ctx.preview, preview_observer);
  std::shared_ptr<corva::ui::PreviewFrameObserver> frame_observer =
      hooks.frame_observer != nullptr ? hooks.frame_observer()
                                      : std::make_shared<corva::ui::PreviewFrameObserver>();
  corva::ui::setPreviewFrameObserver(ctx.preview, frame_observer);
  if (hooks.preview_adas != nullptr) hooks.preview_adas(ctx);
  corva::ui::previewStart(ctx.preview);

  ctx.observer = hooks.recording_observer != nullptr ? hooks.recording_observer()
                                                     : std::make_shared<corva::MediaObserver>();
  ctx.recorder = corva::createRecorder(hooks.folder, map);
  TLOG(0x80000, "recorder created %p\r\n", static_cast<void*>(ctx.recorder.get()));
  if (ctx.recorder == nullptr) {
    TLOG(0x10, "recorder creation failed!\r\n");
    corva::ui::previewStop(ctx.preview);
    corva::ui::cleanup();
    ui_thread.join();
    corva::finalize();
    return 0;
  }
  fill_header(Cfg_Model_Number, hooks.driving, ma_strd_data_header_);

  std::thread cmd_thread(command_loop, hooks);
  std::thread osd_thread(osd_main, &hooks);
  if (hooks.adas_switch != nullptr) hooks.adas_switch(ctx);

  bool detected = true;
  if (RearCam_Char == 'D' && Check_Rear_Camera_Detect__before_record__While_Recorder() < 0) {
    timer_running_ = false;
    stop_requested_ = true;
    detected = false;
  }
  if (detected) {
    con("[v3rec] Start Main. %c, Delay=%d00msec \r\n", RearCam_Char, 1);
    clk::sleep_ms(100);
    if (!stop_requested_) timer_running_ = true;
  }
  call(hooks.read_gps);

  if (timer_running_) {
    align_time();
    Ticker ticker;
    ticker.prev = sysTime_tnus();
    Wchar_shm_r_to_s(CMD_NUM_START);
    con("rec] r_to_s CMD_NUM_START\n");
    call(hooks.on_start);
    con("[%s] Recording Start.\r\n", hooks.name);
    call(hooks.read_gps);
    postCommand(hooks.kStartRecording);
    main_loop(hooks, ticker, &timer_running_);
  }

  // Stop sequence; the controller kills us 1.35 s after the first '1'.
  timer_running_ = false;
  stop_requested_ = true;
  report(CMD_NUM_EXIT, "rec] r_to_s CMD_NUM_EXIT");
  osd_thread.join();
  report(CMD_NUM_EXIT, "rec] r_to_s CMD_NUM_EXIT 2");
  postCommand(hooks.kRecorderExitNow);
  cmd_thread.join();
  report(CMD_NUM_EXIT, "rec] r_to_s CMD_NUM_EXIT 3");
  corva::destroyRecorder(ctx.recorder);
  Detach_All_Shm_Id_cmd_packet(1);
  corva::ui::previewStop(ctx.preview);
  corva::ui::cleanup();
  ui_thread.join();
  corva::finalize();
  return 0;
}

}  // namespace rec
