/*
 * Plays one clip full-screen with a half-size picture-in-picture surface, using single keys from
 * the raw terminal to seek, pause, move or hide the PIP and reassign video tracks. run sets up the
 * library and the UI thread, creates and starts the player, then loops on keys until 'x'. It then
 * stops the player, cleans up the UI, joins the UI thread and finalizes the library. The observer
 * only logs. track_size_ is written once after playerStart and read by the menu and the swap key.
 */
#include "single_player.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "corva.h"
#include "recording_tool.h"

#define LOG_TAG ""
#define LOG_FILE "single_player"

namespace single_player {

namespace {

constexpr uint32_t kLogObserver = 0x20000;
constexpr int64_t kJumpUs = 5000000;
constexpr int kPositions = 4;
constexpr int64_t kUsPerHour = 3600000000LL;
constexpr double kMiB = 1048576.0;
const char kDashes[] = "------------------------------------------------------\n";

using Handle = std::shared_ptr<corva::Object>;

// Video track count from playerGetVideoTracks; the 'w' entry and key need at least two tracks.
int track_size_ = 0;

// One swap step: the track for the main surface and the one for the PIP surface, with -1 in some
// steps' pip slot.
struct Pair {
  int main;
  int pip;
};

// Main and PIP alignment pairs applied in turn by the 't' key, wrapping after kPositions rows.
const corva::ui::PositionType kAlignments[kPositions][2] = {
    {corva::ui::POSITION_CENTER, corva::ui::POSITION_END},
    {corva::ui::POSITION_CENTER, corva::ui::POSITION_OUTSIDE},
    {corva::ui::POSITION_START, corva::ui::POSITION_OUTSIDE},
    {corva::ui::POSITION_START, corva::ui::POSITION_END},
};

struct Clock {
  int h, m, s, us;
};
// Splits microseconds into fields; 3723000456 gives 1 h, 2 m, 3 s and 456 us.
Clock split(int64_t t) {
  return Clock{static_cast<int>(t / kUsPerHour), static_cast<int>(t % kUsPerHour / 60000000),
               static_cast<int>(t % 60000000 / 1000000), static_cast<int>(t % 1000000)};
}

class MyPlayingObserver : public corva::MediaObserver {
 public:
  void onStarted(void*, const std::string& path) override {
    TLOG(kLogObserver, "Playing started, file path \"%s\"\n", path.c_str());
  }
  void onStopped(void*, corva::media_report_reason_t reason, void*) override {
    TLOG(kLogObserver, "Playing stopped, reason: %d\n", reason);
  }
  void onFileChanged(void*, const std::string&) override {}
  void onError(void*, corva::media_report_reason_t reason, void*) override {
    TLOG(kLogObserver, "Playing error, reason: %d\n", reason);
  }
  void onInfo(void*, const corva::MediaInfo& info) override {
    // duration and position arrive in microseconds and are split for hh:mm:ss.us output; free
    // memory is shown in MiB.
    Clock d = split(info.duration), p = split(info.position);
    TLOG(kLogObserver,
         "Playing duration %02d:%02d:%02d.%06d, current %02d:%02d:%02d.%06d (free mem %.3fMB, cpu %.2f%%)\n", d.h,
         d.m, d.s, d.us, p.h, p.m, p.s, p.us, corva::getFreeMemorySize() / kMiB, corva::getCPUUsage());
  }
  void onPaused(void*, const corva::MediaInfo& info) override {
    TLOG(kLogObserver, "Paused duration %lld usec, current %lld usec\n", static_cast<long long>(info.duration),
         static_cast<long long>(info.position));
  }
  void onResumed(void*, const corva::MediaInfo& info) override {
    TLOG(kLogObserver, "Resumed duration %lld usec, current %lld usec\n", static_cast<long long>(info.duration),
         static_cast<long long>(info.position));
  }
};

void print_menu() {
  printf("%s[Menu]\n", kDashes);
  fflush(stdout);
  // The swap entry is listed only for two or more tracks, in line with the track_size_ check on
  // 'w' in run.
  if (track_size_ > 1) __tlog0(kLogNotice, LOG_TAG, "    w: swap preview surfaces\n");
  __tlog0(kLogNotice, LOG_TAG, "    t: change pip position\n");
  __tlog0(kLogNotice, LOG_TAG, "    q: toggle pip visibility\n");
  __tlog0(kLogNotice, LOG_TAG, "    p: toggle pause/resume\n");
  __tlog0(kLogNotice, LOG_TAG, "    a: play advanced by 5 seconds\n");
  __tlog0(kLogNotice, LOG_TAG, "    b: play past by 5 seconds\n");
  __tlog0(kLogNotice, LOG_TAG, "    x: exit\n");
  printf("%s", kDashes);
  fflush(stdout);
}

// Seeks 5 s from the current timestamp by pausing, seeking and resuming. At 3 s a backward jump
// targets -2000000 us, which is passed on unchanged.
void jump(const Handle& player, bool forward) {
  int64_t t = corva::ui::playerGetCurrentTimestampUs(player);
  int64_t target = forward ? t + kJumpUs : t - kJumpUs;
  TLOG(kLogNotice, forward ? "play foward %lld -> %lld\n" : "play backward %lld -> %lld\n",
       static_cast<long long>(corva::ui::playerGetCurrentTimestampUs(player)), static_cast<long long>(target));
  // Resume is called unconditionally, even when playback was paused before the jump.
  corva::ui::playerPause(player);
  corva::ui::playerSeek(player, target);
  corva::ui::playerResume(player);
}

// Acts only when the player is playing or paused; in any other state the key does nothing.
void togglePause(const Handle& player) {
  if (corva::ui::playerIsPlaying(player)) {
    if (corva::ui::playerPause(player) == 0)
      TLOG(kLogNotice, "paused\n");
    else
      TLOG(kLogNotice, "failed to pause\n");
  } else if (corva::ui::playerIsPaused(player)) {
    if (corva::ui::playerResume(player) == 0)
      TLOG(kLogNotice, "resumed\n");
    else
      TLOG(kLogNotice, "failed to resume\n");
  }
}

void togglePip(const Handle& player) {
  // Asks for the opposite of the current visibility and logs a failure without retrying.
  bool show = !corva::ui::playerIsPIPSurfaceVisible(player);
  if (corva::ui::playerShowPIPSurface(player, show) == 0)
    TLOG(kLogNotice, "pip surface %s.\n", show ? "visible" : "invisible");
  else
    TLOG(kLogNotice, "failed to change the visible of pip surface.\n");
}

}  // namespace

// Prints usage every time; needs the clip path, and the rotation defaults to 90.
int run(int argc, char** argv, TTYRaw& tty) {
  printf("USAGE: player <mp4 or avi file-path[/TrackID=[0...9]]> [rotation, default 90]\n");
  fflush(stdout);
  if (argc < 2) return -1;
  const char* path = argv[1];
  int rotation = argc > 2 ? static_cast<int>(strtol(argv[2], nullptr, 10)) : 90;

  if (tools::initializePlatform("1024") < 0) {
    TLOG(kLogError, "Corva init failed\n");
    return -1;
  }
  corva::KeyValueMap map;
  map["isp-camera-id"] = "0";
  map["lcd-dpi-x"] = "166.013071";
  map["lcd-dpi-y"] = "166.013071";
  map["system-font-size"] = "8";
  map["system-font-path"] = "/system/share/fonts/cour.ttf";
  map["hide-unmanaged-ui-layer"] = "11";
  if (corva::ui::setup(map) < 0) return -1;
  TLOG(kLogNotice, "display fd is %d\n", corva::ui::getDisplayFD());
  // UI events run on this thread until cleanup, and the thread is joined only after cleanup.
  std::thread ui_thread([] { corva::ui::run(); });

  auto screen = corva::ui::getDefaultScreen();
  int width = corva::ui::screenWidth(screen);
  int height = corva::ui::screenHeight(screen);
  // The map is reused: cleared, then refilled with the player's rotation and text settings.
  map.clear();
  map["rotation"] = corva::format("%d", rotation);
  map["text-font-size"] = "21";
  map["text-fore-argb"] = "255,255,255";
  map["text-back-argb"] = "128, 0,0,0";

  auto window = corva::ui::createWindow("Player1");
  auto fixed = corva::ui::createFixed();
  corva::ui::containerAdd(window, fixed);
  auto observer = std::make_shared<MyPlayingObserver>();
  Handle player = corva::ui::createPlayer(0, map);
  corva::ui::setSize(player, width, height);
  corva::ui::fixedPut(fixed, player, 0, 0);
  corva::ui::setPos(player, 0, 0);
  corva::ui::screenAdd(screen, window);
  // The PIP is half width by half height, placed at the origin.
  corva::ui::playerSetPIPSize(player, width / 2, height / 2);
  if (corva::ui::playerIsPIPSurfaceVisible(player)) corva::ui::playerShowPIPSurface(player, true);
  corva::ui::playerSetPIPPos(player, 0, 0);

  corva::ui::playerStart(player, path, observer, nullptr);
  // The track count is read right after playerStart; a result below 2 keeps 'w' inactive.
  int tracks = corva::ui::playerGetVideoTracks(player);
  TLOG(kLogNotice, "video track count %d\n", tracks);
  track_size_ = tracks;
  // Tracks are numbered from 0.
  const int t0 = 0, t1 = 1;
  // 'w' cycles through these assignments as (main, pip): (1, 0), (0, -1), (1, -1), (0, 1).
  Pair pairs[kPositions] = {{t1, t0}, {t0, -1}, {t1, -1}, {t0, t1}};
  int swap_position = 0;
  int align_index = 0;

  for (;;) {
    print_menu();
    // Cast to unsigned char so the value stays within 0-255 before the case fold.
    int key = static_cast<unsigned char>(tty.tty_getchar());
    TLOG(kLogNotice, "key: %d\n", key);
    // Clears bit 0x20 only for 'a' to 'z', so 'p' (0x70) becomes 'P' (0x50); other bytes pass
    // through unchanged.
    int upper = key >= 'a' && key <= 'z' ? key & 0xDF : key;
    if (upper == 'A' || upper == 'B') {
      jump(player, upper == 'A');
    } else if (upper == 'P') {
      togglePause(player);
    } else if (upper == 'Q') {
      togglePip(player);
    } else if (upper == 'T') {
      corva::ui::playerAlignPIPSurface(player, kAlignments[align_index][0], kAlignments[align_index][1]);
      // Advances after applying, so the first press uses row 0.
      align_index = (align_index + 1) % kPositions;
    } else if (upper == 'W' && track_size_ >= 2) {
      const Pair& p = pairs[swap_position];
      TLOG(kLogNotice, "seq#%d: main surface track %d, pip surface track %d\n", swap_position, p.main, p.pip);
      corva::ui::playerSwapVideoSurfaces(player, p.main, p.pip);
      // Advances after the swap, so the first press applies pairs[0].
      swap_position = (swap_position + 1) % kPositions;
    } else if (upper == 'X') {
      break;
    }
  }

  // Teardown order: stop the player, clean up the UI, join the UI thread, then finalize the
  // library.
  corva::ui::playerStop(player);
  corva::ui::cleanup();
  ui_thread.join();
  corva::finalize();
  return 0;
}

}  // namespace single_player
