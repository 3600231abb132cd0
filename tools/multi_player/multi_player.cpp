/*
 * Runs an interactive player over one clip or every regular file of a folder. run checks the path,
 * fills files_, sets up the platform and a full-screen player, then turns keys into commands on
 * the shared CommandQueue. One player thread takes those commands in order and keeps its own
 * PlayState; it is the only code that starts, stops, swaps or pauses the player. The observer's
 * callbacks post commands too, so a finished or failed clip moves the list on through the same
 * queue. run posts the exit command and joins that thread before tearing the platform down.
 */
#include "multi_player.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corva.h"
#include "devroot.h"
#include "recording_tool.h"

#define LOG_TAG ""
#define LOG_FILE "multi_player"

namespace multi_player {

namespace {

// Number of main/pip arrangements the TAB key cycles through; it also sizes PlayState::pairs.
constexpr int kSwapPositions = 4;
const char kUsage[] = "USAGE: player <mp4 or avi file-path or directory-path> [rotation]\n";
const char kStars[] = "*******************************************************";

using Handle = std::shared_ptr<corva::Object>;

// Paths in the order they were queued, as given rather than devroot-mapped; run fills it before
// the player thread starts, and that thread only reads it.
std::vector<std::string> files_;
// Index of the clip tried last; -1 before the first, so the first next step lands on 0.
int current_play_file_index_ = -1;
// Set by run before anything posts; postCommand and the player thread both go through it.
CommandQueue* queue = nullptr;

void postCommand(int code) { queue->postCommand(code); }

// Prints playback events and posts kPlayNextFile when a clip stops with reason 200, or errors
// while the player still runs, so playback moves on without a key. The player handle it keeps
// serves only that running check.
class MyPlayingObserver : public corva::MediaObserver {
 public:
  ~MyPlayingObserver() override { player_.reset(); }
  void setPlayer(const Handle& player) { player_ = player; }
  // run calls this after the player thread has ended and before platform cleanup.
  void release() { player_.reset(); }

  void onStarted(void*, const std::string& path) override {
    fprintf(stdout, "Playing started, file path \"%s\"\n", path.c_str());
    fflush(stdout);
  }
  void onStopped(void*, corva::media_report_reason_t reason, void*) override {
    fprintf(stdout, "Playing stopped, reason: %d\n", reason);
    fflush(stdout);
    if (reason == 200) postCommand(kPlayNextFile);
  }
  void onFileChanged(void*, const std::string&) override {}
  void onError(void*, corva::media_report_reason_t reason, void*) override {
    fprintf(stdout, "Playing error, reason: %d\n", reason);
    fflush(stdout);
    // player_ is empty before setPlayer and after release, and then no command is posted.
    if (player_ && corva::ui::playerIsRunning(player_)) postCommand(kPlayNextFile);
  }
  void onInfo(void*, const corva::MediaInfo& info) override { print("Playing", info); }
  void onPaused(void*, const corva::MediaInfo& info) override { print("Paused", info); }
  void onResumed(void*, const corva::MediaInfo& info) override { print("Resumed", info); }

 private:
  static void print(const char* what, const corva::MediaInfo& info) {
    fprintf(stdout, "%s duration %lld usec, current %lld usec\n", what, static_cast<long long>(info.duration),
            static_cast<long long>(info.position));
    fflush(stdout);
  }
  Handle player_;
};

// Track numbers for the main and pip surfaces; -1 as pip is the same value the one-track case
// passes.
struct Pair {
  int main;
  int pip;
};

// Player-thread state.
struct PlayState {
  bool playing = false;
  int tracks = 0;
  // Index into pairs of the arrangement the next TAB applies; reset to 0 for each new clip.
  int swap_position = 0;
  // Filled with -1 so that a swap before any two-track clip prints no
  // unset values.
  Pair pairs[kSwapPositions] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
};

void printUsage() {
  fprintf(stdout,
          "\n%s\n\nPress TAB KEY to change pip position...\nPress n to play next file\nPress p to play prev file.\n"
          "Press s to pause or resume playing.\nPress x to exit this test...\n%s\n",
          kStars, kStars);
  fflush(stdout);
}

// Stops any clip, steps the index forward or back with wrap-around and tries files until one
// starts. It gives up when it is back at the start index or has tried all n. Example, n = 3, start
// 1, forward: tries 2, then 0, then 1, where it stops with playing false. From -1 the unsigned
// index is the largest unsigned value, and adding 1 wraps it to 0, so the first next picks file 0.
void playStep(const Handle& player, const std::shared_ptr<MyPlayingObserver>& observer, PlayState* s, bool next) {
  int start_index = current_play_file_index_;
  if (s->playing) corva::ui::playerStop(player);
  // Cleared first, so a failed start leaves no stale count for swapSurfaces.
  s->tracks = 0;
  unsigned n = static_cast<unsigned>(files_.size());
  for (unsigned tried = 1;; ++tried) {
    unsigned index = static_cast<unsigned>(current_play_file_index_);
    // Backwards adds n - 1 instead of subtracting, so the unsigned value never goes below zero:
    // index 0 with n = 3 gives 2.
    index = next ? (index + 1) % n : (index + n - 1) % n;
    current_play_file_index_ = static_cast<int>(index);
    const std::string& path = files_[index];
    fprintf(stdout, "got %s. cur=%d, %s\n", next ? "kPlayNextFile" : "kPlayPrevFile", current_play_file_index_,
            path.c_str());
    fflush(stdout);
    if (corva::ui::playerStart(player, path, observer, nullptr) != 0) {
      fprintf(stderr, "\"%s\" failed to play, check next one!\n", path.c_str());
      if (current_play_file_index_ == start_index || tried >= n) {
        s->playing = false;
        return;
      }
      continue;
    }
    break;
  }
  // Reached only after a start succeeded.
  s->tracks = corva::ui::playerGetVideoTracks(player);
  fprintf(stdout, "video track count %d\n", s->tracks);
  fflush(stdout);
  // Tracks are numbered from 0.
  const int t0 = 0, t1 = 1;
  // With two or more tracks, track 0 starts as main and 1 as pip, and the table holds the next
  // four TAB arrangements: swapped, 0 alone, 1 alone, then back to 0 main with 1 pip.
  if (s->tracks >= 2) {
    corva::ui::playerSwapVideoSurfaces(player, t0, t1);
    s->pairs[0] = {t1, t0};
    s->pairs[1] = {t0, -1};
    s->pairs[2] = {t1, -1};
    s->pairs[3] = {t0, t1};
  } else if (s->tracks == 1) {
    corva::ui::playerSwapVideoSurfaces(player, t0, -1);
  }
  s->swap_position = 0;
  s->playing = true;
}

// Prints the arrangement before checking the state. It applies the arrangement and advances
// swap_position modulo 4 only while a clip with two or more tracks plays; otherwise the position
// stays.
void swapSurfaces(const Handle& player, PlayState* s) {
  const Pair& p = s->pairs[s->swap_position];
  fprintf(stdout, "got kPlaySwapSurfaces: main surface track %d, pip surface track %d\n", p.main, p.pip);
  fflush(stdout);
  if (!s->playing) {
    fprintf(stderr, "not playing state\n");
  } else if (s->tracks < 2) {
    fprintf(stderr, "video tracks must be >= 2\n");
  } else {
    corva::ui::playerSwapVideoSurfaces(player, p.main, p.pip);
    s->swap_position = (s->swap_position + 1) % kSwapPositions;
  }
}

// Pauses a playing clip or resumes a paused one; nothing happens when no clip started, or when the
// player is in neither state.
void togglePause(const Handle& player, const PlayState& s) {
  if (!s.playing) return;
  if (corva::ui::playerIsPlaying(player)) {
    fputs(corva::ui::playerPause(player) == 0 ? "paused\n" : "failed to pause\n", stdout);
  } else if (corva::ui::playerIsPaused(player)) {
    fputs(corva::ui::playerResume(player) == 0 ? "resumed\n" : "failed to resume\n", stdout);
  }
  fflush(stdout);
}

// Handles one command at a time until kPlayerExitNow and ignores unknown codes. PlayState lives on
// this thread's stack, so only this thread touches it.
void playerThread(Handle player, std::shared_ptr<MyPlayingObserver> observer) {
  PlayState s;
  for (;;) {
    int code = queue->waitCommand();
    switch (code) {
      case kPlayerExitNow:
        fprintf(stdout, "got kPlayerExitNow\n");
        fflush(stdout);
        // Drops whatever is still queued, such as an observer's next-file post, then stops the
        // clip if one started.
        queue->dropQueued();
        if (s.playing) corva::ui::playerStop(player);
        return;
      case kPlayNextFile:
      case kPlayPrevFile:
        playStep(player, observer, &s, code == kPlayNextFile);
        break;
      case kPlaySwapSurfaces:
        swapSurfaces(player, &s);
        break;
      case kPlayTogglePause:
        togglePause(player, s);
        break;
      default:
        break;
    }
  }
}

// Queues the path, or each regular file of the folder; false when the
// folder cannot be opened.
bool queueFiles(const std::string& path) {
  // stat and opendir use the devroot-mapped path, while files_ keeps the path as given, joined
  // with the entry name.
  std::string mapped = devroot::path(path);
  struct stat st {};
  // Anything that is not a directory, including a path stat cannot read, is queued as a single
  // file; run has already checked that it exists.
  if (stat(mapped.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    files_.push_back(path);
    return true;
  }
  DIR* dir = opendir(mapped.c_str());
  if (dir == nullptr) return false;
  // Entries come in readdir order, unsorted; . and .. fail the regular-file test.
  while (dirent* e = readdir(dir)) {
    // By stat, not d_type: FUSE mounts may not fill it in.
    struct stat entry {};
    if (stat((mapped + "/" + e->d_name).c_str(), &entry) == 0 && S_ISREG(entry.st_mode))
      files_.push_back(path + "/" + e->d_name);
  }
  closedir(dir);
  return true;
}

}  // namespace

int run(int argc, char** argv, TTYRaw& tty, CommandQueue& cmdq) {
  queue = &cmdq;
  // Cleared so that a second call starts with an empty list.
  files_.clear();
  if (argc < 2) {
    fputs(kUsage, stderr);
    return -1;
  }
  std::string path = argv[1];
  if (access(devroot::path(path).c_str(), F_OK) != 0) {
    fprintf(stderr, "\"%s\" not found\n", path.c_str());
    return -1;
  }
  if (!queueFiles(path)) return -1;
  if (files_.empty()) {
    fputs(kUsage, stderr);
    return -1;
  }
  fprintf(stdout, "total %d files queued\n", static_cast<int>(files_.size()));
  for (const auto& f : files_) fprintf(stdout, "%s\n", f.c_str());
  fflush(stdout);
  // strtol yields 0 for text that is not a number, so bad input means no rotation.
  int rotation = argc > 2 ? static_cast<int>(strtol(argv[2], nullptr, 10)) : 0;
  // SIGINT is ignored; the key loop below ends on x.
  signal(SIGINT, SIG_IGN);

  if (tools::initializePlatform("1024") < 0) {
    TLOG(kLogError, "Corva init failed\n");
    return -1;
  }
  corva::KeyValueMap map;
  map["isp-camera-id"] = "0";
  map["lcd-dpi-x"] = "166.013071";
  map["lcd-dpi-y"] = "166.013071";
  map["system-font-size"] = "10";
  map["system-font-path"] = "/mnt/extsd/GenBasR.ttf";
  map["hide-unmanaged-ui-layer"] = "11";
  if (corva::ui::setup(map) < 0) return -1;
  // The UI loop runs on its own thread from here on; it is joined only after corva::ui::cleanup.
  std::thread ui_thread([] { corva::ui::run(); });

  auto screen = corva::ui::getDefaultScreen();
  int width = corva::ui::screenWidth(screen);
  int height = corva::ui::screenHeight(screen);
  // The same map is reused for the player's settings.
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
  // The observer shares the handle for its running check in onError.
  observer->setPlayer(player);
  corva::ui::setSize(player, width, height);
  corva::ui::fixedPut(fixed, player, 0, 0);
  corva::ui::screenAdd(screen, window);
  corva::ui::playerSetPIPSize(player, width / 2, height / 2);
  corva::ui::playerIsPIPSurfaceVisible(player);

  // The player thread gets its own copies of both shared handles.
  std::thread player_thread(playerThread, player, observer);
  // Set before the first command is posted, so that command picks file 0.
  current_play_file_index_ = -1;
  postCommand(kPlayNextFile);

  for (;;) {
    printUsage();
    int key = static_cast<unsigned char>(tty.tty_getchar());
    // Clearing bit 0x20 folds lowercase to uppercase, e.g. 'n' 0x6E becomes 'N' 0x4E; tab and
    // other keys stay as read.
    if (key >= 'a' && key <= 'z') key &= 0xDF;
    if (key == '\t') {
      postCommand(kPlaySwapSurfaces);
    } else if (key == 'N') {
      postCommand(kPlayNextFile);
    } else if (key == 'P') {
      postCommand(kPlayPrevFile);
    } else if (key == 'S') {
      postCommand(kPlayTogglePause);
    } else if (key == 'X') {
      break;
    }
  }

  // Teardown order: the player thread stops playback and returns, the observer drops its handle,
  // then the UI is cleaned up and its thread joined before the platform is finalised.
  postCommand(kPlayerExitNow);
  player_thread.join();
  observer->release();
  corva::ui::cleanup();
  ui_thread.join();
  corva::finalize();
  return 0;
}

}  // namespace multi_player
