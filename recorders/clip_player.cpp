/*
 * Plays one clip through the corva UI player and reports its state through a shared-memory area
 * for the GUI. Start attaches the shared memory, initializes the platform and a UI thread, lays
 * out the player and its picture-in-picture surface, and starts the clip; run then enters
 * rec::main_loop with Action_from_Order as its order hook, which swaps surfaces, moves or toggles
 * the PIP surface, seeks, and pauses or resumes. Observer callbacks and order handling share
 * PlayBuff under PlayBuff_lock_. Exit_Sequence stops reporting, stops the player, sends the last
 * exit record, detaches and tears down.
 */
#include "clip_player.h"

#define LOG_TAG ""
#define LOG_FILE "clip_player"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "cmd_num.h"
#include "config_boot.h"
#include "config_record.h"
#include "devroot.h"
#include "order_cells.h"
#include "shm_areas.h"
#include "time_base.h"
#include "util_files.h"

namespace player {

// The record sent to the GUI: byte 0 holds a state or CMD_NUM_DATA_INFO; an info report also fills
// bytes 2 to 4 with the duration and 5 to 7 with the position.
unsigned char PlayBuff[16];
std::mutex PlayBuff_lock_;
// The clip's video track count; below 2 no surface swap is done.
int track_size_;
// Track pairs (main, pip) for playerSwapVideoSurfaces, filled by Build_Surface_Table and stepped
// through by surface_index_.
int Surface_Table[4][2];
// PIP alignments, stepped through in turn by align_index_ on each CMD_NUM_PIP_PS.
const corva::ui::PositionType Align_Table[4][2] = {
    {corva::ui::POSITION_CENTER, corva::ui::POSITION_END},
    {corva::ui::POSITION_CENTER, corva::ui::POSITION_OUTSIDE},
    {corva::ui::POSITION_START, corva::ui::POSITION_OUTSIDE},
    {corva::ui::POSITION_START, corva::ui::POSITION_END},
};
int surface_index_;
int align_index_;
std::shared_ptr<corva::Object> player_;

namespace {

constexpr int64_t kSeekStepUs = 5000000;
constexpr int64_t kUsPerHour = 3600000000LL;
constexpr int64_t kUsPerMinute = 60000000LL;
constexpr int64_t kUsPerSecond = 1000000LL;
// Model whose view is half the screen wide and not rotated.
constexpr int kHalfViewModel = 5;

// Set under PlayBuff_lock_ when the exit sequence begins: a report of the
// platform that comes later must not replace the '1' the GUI waits for, nor
// reach an area that is detached.
bool exiting_ = false;
std::thread ui_thread_;

// The caller holds PlayBuff_lock_; once exiting_ is set, every report is dropped here.
void write_record_locked() {
  if (!exiting_) WriteCmd_shm_u_to_s(PlayBuff);
}

// Three bytes: minutes, seconds and hundredths of a second; hours are not stored. Example: micros
// 500000 gives 50.
void put_time(unsigned char* at, const PlayTime& t) {
  at[0] = static_cast<unsigned char>(t.minutes);
  at[1] = static_cast<unsigned char>(t.seconds);
  at[2] = static_cast<unsigned char>(t.micros / 10000);
}

}  // namespace

// Example: 3725500000 us gives 1 hour, leaving 125500000; 2 minutes, leaving 5500000; 5 seconds
// and 500000 micros.
PlayTime Split_Play_Time(int64_t us) {
  PlayTime t;
  int64_t hours = us / kUsPerHour;
  int64_t rest = us - hours * kUsPerHour;
  int64_t minutes = rest / kUsPerMinute;
  int64_t rest2 = rest - minutes * kUsPerMinute;
  int64_t seconds = rest2 / kUsPerSecond;
  t.hours = static_cast<int>(hours);
  t.minutes = static_cast<int>(minutes);
  t.seconds = static_cast<int>(seconds);
  t.micros = static_cast<int>(rest2 - seconds * kUsPerSecond);
  return t;
}

void MyPlayingObserver::onStarted(void*, const std::string& path) {
  Write_Play_State(CMD_NUM_PLAY_S);
  TLOG(0x20000, "Playing started, file path \"%s\"\n", path.c_str());
}

void MyPlayingObserver::onStopped(void*, corva::media_report_reason_t reason, void*) {
  Write_Play_State(CMD_NUM_PLAY_T);
  TLOG(0x20000, "Playing stopped, reason: %d\n", static_cast<int>(reason));
}

void MyPlayingObserver::onError(void*, corva::media_report_reason_t reason, void*) {
  Write_Play_State(CMD_NUM_PLAY_e);
  TLOG(0x20000, "Playing error, reason: %d\n", static_cast<int>(reason));
}

// Both times are split before taking the lock, so only filling and writing the record happen under
// it.
void MyPlayingObserver::onInfo(void*, const corva::MediaInfo& info) {
  PlayTime d = Split_Play_Time(info.duration);
  PlayTime p = Split_Play_Time(info.position);
  {
    std::lock_guard<std::mutex> lock(PlayBuff_lock_);
    PlayBuff[0] = CMD_NUM_DATA_INFO;
    PlayBuff[1] = CMD_NUM_DATA_INFO;
    put_time(PlayBuff + 2, d);
    put_time(PlayBuff + 5, p);
    write_record_locked();
  }
  TLOG(0x20000,
       "Playing Duration %02d:%02d:%02d.%06d, current %02d:%02d:%02d.%06d (free mem %.3fMB, cpu %.2f%%)\n",
       d.hours, d.minutes, d.seconds, d.micros, p.hours, p.minutes, p.seconds, p.micros,
       static_cast<double>(corva::getFreeMemorySize()) / 1048576.0, corva::getCPUUsage());
}

void MyPlayingObserver::onPaused(void*, const corva::MediaInfo& info) {
  TLOG(0x20000, "Paused duration %lld usec, current %lld usec\n", static_cast<long long>(info.duration),
       static_cast<long long>(info.position));
}

void MyPlayingObserver::onResumed(void*, const corva::MediaInfo& info) {
  TLOG(0x20000, "Resumed duration %lld usec, current %lld usec\n", static_cast<long long>(info.duration),
       static_cast<long long>(info.position));
}

void Printf_Start_Info() { rec::print_start_info(LOG_TAG, "clip_player", "\r\n\r\n", false); }

// Clearing exiting_ lets reports be written again after an earlier exit sequence.
void Init_Value_clip_player() {
  std::lock_guard<std::mutex> lock(PlayBuff_lock_);
  memset(PlayBuff, 0, sizeof PlayBuff);
  exiting_ = false;
  track_size_ = 0;
  memset(Surface_Table, 0, sizeof Surface_Table);
  surface_index_ = 0;
  align_index_ = 0;
}

void reset_for_tests() {
  rec::reset_for_tests();
  Init_Value_clip_player();
  player_.reset();
}

void Init_System_clip_player() {}

corva::KeyValueMap Init_Map() {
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

// Model kHalfViewModel plays unrotated; every other model at rotation 270.
corva::KeyValueMap Player_Map(int model) {
  return {{"rotation", model == kHalfViewModel ? "0" : "270"},
          {"text-font-size", "8"},
          {"text-fore-argb", "255,255,255"},
          {"text-back-argb", "128, 0,0,0"}};
}

// Changes only byte 0: bytes an earlier info report wrote go out again with the new state.
void Write_Play_State(unsigned char state) {
  std::lock_guard<std::mutex> lock(PlayBuff_lock_);
  PlayBuff[0] = state;
  write_record_locked();
}

// With two or more tracks the rows are {1,0}, {0,-1}, {1,-1}, {0,1}; otherwise every row stays
// {0,0}.
void Build_Surface_Table(int tracks) {
  memset(Surface_Table, 0, sizeof Surface_Table);
  if (tracks < 2) return;
  // The player numbers the video tracks from 0.
  const int t0 = 0, t1 = 1;
  const int pairs[4][2] = {{t1, t0}, {t0, -1}, {t1, -1}, {t0, t1}};
  memcpy(Surface_Table, pairs, sizeof pairs);
}

namespace {

// Pauses around the seek and resumes after it, so a paused clip plays again after a seek.
void seek_by(int64_t step) {
  long long now = corva::ui::playerGetCurrentTimestampUs(player_);
  long long target = now + step;
  if (step < 0)
    TLOG(4, "play backward %lld -> %lld\n", now, target);
  else
    TLOG(4, "play foward %lld -> %lld\n", now, target);
  corva::ui::playerPause(player_);
  corva::ui::playerSeek(player_, target);
  corva::ui::playerResume(player_);
}

// A player neither playing nor paused gets no change and no report. The one-byte cell write takes
// PlayBuff_lock_ like the record writes.
void toggle_pause() {
  if (corva::ui::playerIsPlaying(player_)) {
    if (corva::ui::playerPause(player_) == 0) {
      {
        std::lock_guard<std::mutex> lock(PlayBuff_lock_);
        Wchar_shm_u_to_s(CMD_NUM_PAUSE);
      }
      TLOG(4, "paused\n");
    } else {
      TLOG(4, "failed to pause\n");
    }
  } else if (corva::ui::playerIsPaused(player_)) {
    if (corva::ui::playerResume(player_) == 0) {
      {
        std::lock_guard<std::mutex> lock(PlayBuff_lock_);
        Wchar_shm_u_to_s(CMD_NUM_RESUME);
      }
      TLOG(4, "resumed\n");
    } else {
      TLOG(4, "failed to resume\n");
    }
  }
}

}  // namespace

void Action_from_Order(unsigned char order) {
  switch (order) {
    // Each press uses the current row and steps on; after row 3 ({0,1}) the next press uses row 0
    // ({1,0}) again.
    case CMD_NUM_WRAP_CAM: {
      if (track_size_ < 2) return;
      const int* pair = Surface_Table[surface_index_];
      TLOG(4, "seq#%d: main surface track %d, pip surface track %d\n", surface_index_, pair[0], pair[1]);
      corva::ui::playerSwapVideoSurfaces(player_, pair[0], pair[1]);
      surface_index_ = (surface_index_ + 1) % 4;
      return;
    }
    case CMD_NUM_PIP_PS:
      corva::ui::playerAlignPIPSurface(player_, Align_Table[align_index_][0], Align_Table[align_index_][1]);
      align_index_ = (align_index_ + 1) % 4;
      return;
    // The log names the new state: a surface that was visible is reported invisible.
    case CMD_NUM_PIP_OFF: {
      bool visible = corva::ui::playerIsPIPSurfaceVisible(player_);
      if (corva::ui::playerShowPIPSurface(player_, !visible) == 0)
        TLOG(4, "pip surface %s.\n", visible ? "invisible" : "visible");
      else
        TLOG(4, "failed to change the visible of pip surface.\n");
      return;
    }
    case CMD_NUM_LEFT:
      seek_by(-kSeekStepUs);
      return;
    case CMD_NUM_RIGHT:
      seek_by(kSeekStepUs);
      return;
    // All three orders toggle, so a pause order on a paused clip resumes it.
    case CMD_NUM_PLAY:
    case CMD_NUM_PAUSE:
    case CMD_NUM_RESUME:
      toggle_pause();
      return;
    default:
      return;
  }
}

void print_menu(unsigned char order) {
  char name[32] = {};
  Printf_CMD_NUM_name(static_cast<char>(order), name);
  const char* dashes = "------------------------------------------------------\n";
  printf("%s", dashes);
  fflush(stdout);
  TLOG0(4, "[Menu] = %s \n", name);
  // Shown only with two or more tracks, matching the guard of CMD_NUM_WRAP_CAM.
  if (track_size_ > 1) TLOG0(4, "    w: swap preview surfaces\n");
  TLOG0(4, "    I: change pip position\n");
  TLOG0(4, "    i: toggle pip visibility\n");
  TLOG0(4, "    |: toggle pause\n");
  TLOG0(4, "    U: toggle resume\n");
  TLOG0(4, "    ^: toggle play \n");
  TLOG0(4, "    >: play advanced by 5 seconds\n");
  TLOG0(4, "    <: play past by 5 seconds\n");
  TLOG0(4, "    x: exit\n");
  printf("%s", dashes);
  fflush(stdout);
}

rec::Hooks Player_Hooks() {
  rec::Hooks h;
  h.name = "clip_player";
  h.order = Action_from_Order;
  h.print_menu = print_menu;
  h.debug_order = false;
  return h;
}

// Returns -1 without a path argument, when the file is missing or when the platform or UI setup
// fails; 0 once the clip has been handed to the player.
int Start(int argc, char** argv) {
  Printf_Start_Info();
  printf("\nUSAGE: %s <mp4 or avi file-path[TrackID=1or2]> [rotation, default]\n", argc > 0 ? argv[0] : "clip_player");
  fflush(stdout);
  if (argc < 2) return -1;
  const char* path = argv[1];
  if (access(devroot::path(path).c_str(), F_OK) != 0) {
    TLOG(16, "\"%s\" not found\n", path);
    return -1;
  }
  // Argument 2 (the rotation) is read and not used: the model decides it.
  int rear_select = argc > 3 ? atoi(argv[3]) : 0;

  // The shared memory is created, looked up and attached before any step below writes to it.
  Create_All_Shm_Id_cmd_packet(1);
  Get_Id_All_Shm_Id_cmd_packet(1);
  Attach_All_Shm_Id_cmd_packet(1);
  Init_Value_Config();
  Init_Value_Util();
  Init_Value_clip_player();
  Init_System_Config();
  Init_System_Util();
  Init_System_clip_player();
  // The player's configuration line carries the driving recorder's tag.
  rec::read_config("drive_recorder", false);
  // No start handshake: whatever waits in the cell is dropped.
  Wchar_shm_s_to_r(CMD_NUM_NONE);

  if (corva::initialize(Init_Map()) < 0) {
    TLOG(16, "Corva init failed\n");
    return -1;
  }
  if (corva::ui::setup(Ui_Map()) < 0) return -1;
  TLOG(4, "display fd is %d\n", corva::ui::getDisplayFD());
  // corva::ui::run occupies its own thread; Exit_Sequence joins it after corva::ui::cleanup.
  ui_thread_ = std::thread([] { corva::ui::run(); });

  auto screen = corva::ui::getDefaultScreen();
  const int w = corva::ui::screenWidth(screen);
  const int h = corva::ui::screenHeight(screen);
  const bool half = Cfg_Model_Number == kHalfViewModel;
  auto window = corva::ui::createWindow("Player1");
  auto fixed = corva::ui::createFixed();
  corva::ui::containerAdd(window, fixed);
  auto observer = std::make_shared<MyPlayingObserver>();
  player_ = corva::ui::createPlayer(0, Player_Map(Cfg_Model_Number));
  corva::ui::setSize(player_, half ? w / 2 : w, h);
  corva::ui::fixedPut(fixed, player_, 0, 0);
  corva::ui::setPos(player_, 0, 0);
  corva::ui::screenAdd(screen, window);

  // The PIP surface is half the screen in each direction; if it is visible, it stays shown on
  // model kHalfViewModel and is hidden on every other model.
  corva::ui::playerSetPIPSize(player_, w / 2, h / 2);
  if (corva::ui::playerIsPIPSurfaceVisible(player_)) corva::ui::playerShowPIPSurface(player_, half);
  corva::ui::playerSetPIPPos(player_, 0, 0);

  // The track count is read and the table built even when the start failed.
  int started = corva::ui::playerStart(player_, path, observer, nullptr);
  int tracks = corva::ui::playerGetVideoTracks(player_);
  TLOG(4, "video track count %d\n", tracks);
  track_size_ = tracks;
  Build_Surface_Table(tracks);
  Write_Play_State(CMD_NUM_NONE);
  // A clip that cannot be played is reported like a playing error, so the
  // GUI does not wait for a start that never comes.
  if (started < 0) {
    TLOG(16, "failed to play \"%s\"\n", path);
    Write_Play_State(CMD_NUM_PLAY_e);
  }
  // rear_select 0 picks row 1 ({0,-1}), any other value row 2 ({1,-1}); the indices are then
  // reset, so the first swap order uses row 0 ({1,0}).
  const int* first = Surface_Table[rear_select == 0 ? 1 : 2];
  corva::ui::playerSwapVideoSurfaces(player_, first[0], first[1]);
  surface_index_ = 0;
  align_index_ = 0;
  return 0;
}

// The exit state is written while reports still go out; exiting_ is set next, so that reports
// arriving while the player stops are dropped.
int Exit_Sequence() {
  Write_Play_State(CMD_NUM_EXIT);
  {
    std::lock_guard<std::mutex> lock(PlayBuff_lock_);
    exiting_ = true;
  }
  corva::ui::playerStop(player_);
  {
    std::lock_guard<std::mutex> lock(PlayBuff_lock_);
    // Written directly, as write_record_locked now drops writes; detaching under the same lock
    // keeps any writer from reaching the area after it is detached.
    Wchar_shm_u_to_s(CMD_NUM_EXIT);
    PlayBuff[0] = CMD_NUM_EXIT;
    WriteCmd_shm_u_to_s(PlayBuff);
    Detach_All_Shm_Id_cmd_packet(1);
  }
  corva::ui::cleanup();
  if (ui_thread_.joinable()) ui_thread_.join();
  corva::finalize();
  player_.reset();
  return 0;
}

// A failed Start skips both the main loop and Exit_Sequence; the ticker starts from the current
// time.
int run(int argc, char** argv) {
  int r = Start(argc, argv);
  if (r != 0) return r;
  rec::Ticker ticker;
  ticker.prev = sysTime_tnus();
  rec::main_loop(Player_Hooks(), ticker, nullptr);
  return Exit_Sequence();
}

}  // namespace player
