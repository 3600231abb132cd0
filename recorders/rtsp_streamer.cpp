/*
 * Runs the RTSP streamer on the recorder skeleton. run reads the command line, attaches shared
 * memory, reads the configuration, answers the controller's start handshake, brings up the
 * platform, the UI thread and the cameras, creates and starts the server, then hands the 200 ms
 * order tick to rec::main_loop with the command thread behind it. Orders reach the command thread
 * as queued commands through Action_from_Order, and Net_Command starts or stops serving there,
 * keeping RunRtsp__Flag in step with the server. The stop sequence ends serving, reports the exit,
 * posts kExitNow, joins the command thread, then tears down the server, shared memory, UI and
 * platform.
 */
#include "rtsp_streamer.h"

#define LOG_TAG "NETSERVER"
#define LOG_FILE "rtsp_streamer"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "clock.h"
#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "order_cells.h"
#include "run_tables.h"
#include "shm_areas.h"
#include "time_base.h"
#include "util_files.h"

using rec::con;

namespace rtsp {

std::atomic<int> RunRtsp__Flag{0};
int server_id_ = -1;

namespace {

constexpr const char* kName = "rtsp_streamer";
// Bitrates when the configuration does not set its own.
constexpr int kDefaultFrontBitrate = 5242880;
constexpr int kDefaultRearBitrate = 3145728;

// The time-lapse recorder's menu lines, printed at every debug level.
constexpr const char* kMenuLines[] = {"    t: toggle time-lapse\n", "    e: start event recording\n", "    1: exit\n"};
// Three lines from level 0, so they are printed with every order taken, through the NETSERVER log
// tag.
constexpr rec::Menu kMenu = {kMenuLines, 3, 0, LOG_TAG};

}  // namespace

// The closing "\r\n" ends the build line, and the console marks go around the banner.
void Printf_Start_Info() { rec::print_start_info(LOG_TAG, "rtsp_streamer_from_netserver", "\r\n", true); }

// Dropping the old Context releases any platform objects it held. run calls this before
// Start_Server, so it must not run after the server id is set.
void Init_Value_netserver() {
  RunRtsp__Flag = 0;
  server_id_ = -1;
  rec::ctx = rec::Context();
}

void reset_for_tests() {
  rec::reset_for_tests();
  RunRtsp__Flag = 0;
  server_id_ = -1;
}

void Init_System_netserver() {}

int Front_Bitrate() {
  // The configured rate counts 1024 bits per second, so rec_f_bitrate 4096 gives 4194304. With
  // rec_use_bitrate 0, the default is used whatever the configured value is.
  return Cfg_T01_Videos_.rec_use_bitrate != 0 ? v3Cfg_Run_.rec_f_bitrate * 1024 : kDefaultFrontBitrate;
}

int Rear_Bitrate() {
  return Cfg_T01_Videos_.rec_use_bitrate != 0 ? v3Cfg_Run_.rec_r_bitrate * 1024 : kDefaultRearBitrate;
}

corva::KeyValueMap Init_Map() {
  // Passed to corva::initialize, the first platform call of run.
  return {{"plix-normal-qsize", "10"}, {"plix-event-qsize", "10"}, {"plix-cache-size", "1024"},
          {"media-cache-size", "4096"}};
}

corva::KeyValueMap Ui_Map() {
  return {{"isp-camera-id", "0"},
          {"lcd-dpi-x", "166.013071"},
          {"lcd-dpi-y", "166.013071"},
          {"system-font-size", "8"},
          {"system-font-path", "/system/share/fonts/cour.ttf"}};
}

// The front camera is always configured and the rotation applies to its subchannel only. The rear
// keys are added only for rear_id >= 0, so the parse default of -1 leaves front only. rear_type
// 720 gives "720p" and any other value "1080p".
corva::KeyValueMap Camera_Map(const rec::Args& args) {
  corva::KeyValueMap m = {{"front-camera-id", "0"},
                          {"front-capture-buffers", "5"},
                          {"front-capture-resolution", "1080p"},
                          {"front-fps", "30"},
                          {"front-subchannel-rotation", std::to_string(args.rotation)}};
  if (args.rear_id >= 0) {
    const char* resolution = args.rear_type == 720 ? "720p" : "1080p";
    m.insert({{"rear-camera-id", "1"},
              {"rear-capture-buffers", "5"},
              {"rear-capture-resolution", resolution},
              {"rear-fps", "30"}});
  }
  return m;
}

// If creation fails, server_id_ stays negative and the flag stays 0. Net_Command then answers
// every serving command with "no server", and run skips the destroy.
void Start_Server() {
  server_id_ = corva::createRtspServer(kRoot, kPort);
  if (server_id_ < 0) return;
  int err = corva::startRtspServer(server_id_);
  TASSERT(err == 0);
  // A server that failed to start is not serving: a later 'G' retries.
  RunRtsp__Flag = err == 0 ? 1 : 0;
  if (err == 0) TLOG(4, "RTSP running at %d...\n", kPort);
}

// Posting instead of calling keeps the platform's server calls on the command thread, off the 200
// ms tick. Orders other than start and stop are ignored here.
void Action_from_Order(unsigned char order) {
  if (order == CMD_NUM_START_RTSP) rec::postCommand(kStartServing);
  if (order == CMD_NUM_STOP_RTSP) rec::postCommand(kStopServing);
}

// Runs on the command thread. Start acts only while the flag is 0 and stop only while it is 1, so
// a repeated 'G' or 'H' does nothing. A failed start leaves the flag 0, so a later 'G' tries
// again.
void Net_Command(rec::Context&, int cmd) {
  if ((cmd == kStartServing || cmd == kStopServing) && server_id_ < 0) {
    TLOG(4, "no server\n");
    return;
  }
  if (cmd == kStartServing && RunRtsp__Flag == 0) {
    int err = corva::startRtspServer(server_id_);
    if (err != 0) {
      TLOG(16, "RTSP start failed (%d)\n", err);
      return;
    }
    RunRtsp__Flag = 1;
    TLOG(4, "RTSP start %d...\n", kPort);
  } else if (cmd == kStopServing && RunRtsp__Flag == 1) {
    corva::stopRtspServer(server_id_);
    RunRtsp__Flag = 0;
    TLOG(4, "RTSP stop  %d...\n", kPort);
  }
}

// Only logs. The server is stopped and destroyed by run's stop sequence.
void Net_Exit_Command(rec::Context&) { TLOG(0x80000, "got kExitNow\r\n"); }

rec::Hooks Streamer_Hooks() {
  rec::Hooks h;
  h.name = kName;
  // Only the streamer's own commands: the recording ones never come.
  h.kStartRecording = -1;
  h.kStopRecording = -1;
  // kExitNow (4) is the command that ends command_loop and calls Net_Exit_Command.
  h.kRecorderExitNow = kExitNow;
  h.order = Action_from_Order;
  h.menu = &kMenu;
  h.command = Net_Command;
  h.exit_command = Net_Exit_Command;
  return h;
}

int run(int argc, char** argv) {
  const rec::Hooks hooks = Streamer_Hooks();
  timer_running_ = true;
  stop_requested_ = false;
  Printf_Start_Info();
  // With argc 0 there is no argv[0], so the program's own name stands in for the usage line.
  const char* program = argc > 0 ? argv[0] : kName;
  rec::print_usage(stdout, program);
  rec::Args args;
  // The usage line was printed just above, so parse_args is told not to print it again. Fewer than
  // 4 arguments end the program with -1.
  if (rec::parse_args(argc, argv, &args, false) != 0) return -1;

  // Shared memory is created, its ids are fetched, then it is attached. This order comes before
  // the config and util initialisation and before read_config, which fills v3Cfg_Run_ that
  // Front_Bitrate and Rear_Bitrate read.
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_Config();
  Init_Value_Util();
  Init_Value_netserver();
  Init_System_Config();
  Init_System_Util();
  Init_System_netserver();
  rec::read_config(kName, true);

  rec::apply_args(args);
  rec::ctx.args = args;
  // Using the same camera id twice is refused before the platform starts. The parse defaults of 0
  // and -1 always differ.
  if (args.front_id == args.rear_id) {
    TLOG(16, "Enter the different cameras.\r\n");
    return -1;
  }
  con("[%s] cam_num_F=%d cam_num_R=%d RearCam_Char=%c Type=%d \r\n", kName, args.front_id, args.rear_id,
      RearCam_Char, args.rear_type);

  // The start reason is only printed: the streamer has one way to start.
  Wchar_shm_r_to_s(CMD_NUM_START);
  // The controller's reply byte is read right after the start report, then s_to_r is cleared so
  // the loop does not take that byte as an order.
  unsigned char reason = Rchar_shm_s_to_r();
  con("[%s] server_start_cmd=%c  bitrate=%d_%d rotation=%d \r\n", kName, reason, Front_Bitrate(), Rear_Bitrate(),
      args.rotation);
  Wchar_shm_s_to_r(CMD_NUM_NONE);

  // The platform must be up before the SIGINT handler, the UI setup and the camera configuration.
  if (corva::initialize(Init_Map()) < 0) {
    TLOG(16, "Corva init failed\n");
    return -1;
  }
  signal(SIGINT, rec::cancel_handler);
  if (corva::ui::setup(Ui_Map()) < 0) return -1;
  // The UI loop runs until corva::ui::cleanup in the stop sequence.
  std::thread ui_thread([] { corva::ui::run(); });
  corva::configCameras(Camera_Map(args));
  // server_id_ is written here, before the command thread starts, so Net_Command sees it without a
  // lock.
  Start_Server();
  std::thread cmd_thread(rec::command_loop, hooks);

  // Aligns the start of the loop to 600..650 ms within the second. The number of sleeps it returns
  // is not used.
  rec::align_time(kName);
  rec::Ticker ticker;
  // Reference time from which the ticker counts its 20 ms passes and 100 ms ticks.
  ticker.prev = sysTime_tnus();
  // The start report is cleared only now, just before the loop begins taking orders.
  Wchar_shm_r_to_s(CMD_NUM_NONE);
  // An interrupt during start-up already asked for the stop.
  if (!stop_requested_) timer_running_ = true;
  // Returns on the exit order, or when the SIGINT path clears timer_running_.
  rec::main_loop(hooks, ticker, &timer_running_);

  // Stop sequence: serving ends before the exit command is posted.
  timer_running_ = false;
  // The stop is queued ahead of the exit command, and the 400 ms sleep gives the command thread
  // time to stop serving before the exit is reported.
  if (RunRtsp__Flag == 1) rec::postCommand(kStopServing);
  clk::sleep_ms(400);
  Wchar_shm_r_to_s(CMD_NUM_EXIT);
  rec::postCommand(kExitNow);
  clk::sleep_ms(200);
  // The command thread has ended before the server is destroyed, so no Net_Command can still use
  // server_id_.
  cmd_thread.join();
  Wchar_shm_r_to_s(CMD_NUM_EXIT);
  if (server_id_ >= 0) corva::destroyRtspServer(server_id_);
  Detach_All_Shm_Id_cmd_packet(1);
  // The UI loop is stopped before its thread is joined, and the platform is finalised last.
  corva::ui::cleanup();
  ui_thread.join();
  corva::finalize();
  return 0;
}

}  // namespace rtsp
