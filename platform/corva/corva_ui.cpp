// Screen, UI objects, preview (motion and driver-assistance callbacks) and
// the player of the media platform stand-in.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "corva_internal.h"
#include "devroot.h"
#include "unique_fd.h"

namespace corva {

namespace detail {
namespace {

// Simulates the screen, UI containers, camera previews and media players. Previews and players sit
// as weak pointers in lists guarded by ui_mutex; uiControl commands reach them to fire motion,
// ADAS and player callbacks. A started player advances through playerTick, posted to the sim
// thread every kPlayerInfoPeriodMs. Start, stop and reaching the end bump the player's gen, so
// ticks and callbacks posted earlier see a different gen and do nothing. Observer callbacks run on
// the sim thread with ui_mutex released, from values copied under the lock.
constexpr int kScreenWidth = 480;
constexpr int kScreenHeight = 320;
// This is both the tick interval and how far one tick moves the position.
constexpr int64_t kPlayerInfoPeriodMs = 500;
// A file that is not a sim clip plays one second per MiB.
constexpr int64_t kPlainBytesPerSecond = 1048576;

struct UiObject : Handle {
  explicit UiObject(const char* kind_) : Handle(nextHandleId(), kind_) {}
};

// enable-adas in the creation map only sets the first value of adas; previewEnableADAS and the
// parameters call change it later.
struct Preview : Handle {
  Preview(int camera_, KeyValueMap map_) : Handle(nextHandleId(), "preview"), camera(camera_), map(std::move(map_)) {
    auto it = map.find("enable-adas");
    adas = it != map.end() && it->second == "1";
  }
  const int camera;
  // Guarded by ui_mutex.
  KeyValueMap map;
  std::shared_ptr<ui::PreviewObserver> observer;
  std::shared_ptr<ui::PreviewFrameObserver> frame_observer;
  bool started = false;
  bool adas = false;
  // One flag per camera index, 0 and 1; previewEnableMotionDetect rejects other indexes before it
  // touches this.
  bool motion_detect[2] = {false, false};
  int md_state_size = 0, md_threshold = 0, md_sensitivity = 0;
  float md_window_scale = 1.0f, md_window_threshold = 1.0f;
};

enum class PlayState { kIdle, kPlaying, kPaused };

// gen counts starts, stops and ends. Ticks and onStarted carry the gen they were posted with and
// do nothing once it differs.
struct Player : Handle {
  Player(int screen_, KeyValueMap map_) : Handle(nextHandleId(), "player"), screen(screen_), map(std::move(map_)) {}
  const int screen;
  // Guarded by ui_mutex.
  KeyValueMap map;
  PlayState state = PlayState::kIdle;
  std::string path;
  int64_t duration_us = 0;
  int64_t position_us = 0;
  int tracks = 0;
  // Starts from pip_default at creation and follows the "pip" control command.
  bool pip_visible = true;
  std::shared_ptr<MediaObserver> observer;
  // Opaque value handed back to the observer with every callback.
  void* source = nullptr;
  uint64_t gen = 0;
};

std::mutex ui_mutex;  // guards the lists, the previews' and players' guarded fields, pip_default
std::vector<std::weak_ptr<Preview>> previews;
std::vector<std::weak_ptr<Player>> players;
bool pip_default = true;
// The reason onStopped carries when a clip plays to its end.
media_report_reason_t player_end_reason = MEDIA_REPORT_NONE;
std::shared_ptr<UiObject> screen;

// Snapshot of the entries that are still alive and not destroyed. Dead entries stay in the list
// until resetUi. Callers hold ui_mutex.
template <class T>
std::vector<std::shared_ptr<T>> live(std::vector<std::weak_ptr<T>>& list) {
  std::vector<std::shared_ptr<T>> out;
  for (auto& w : list)
    if (auto p = w.lock(); p && !p->destroyed.load()) out.push_back(p);
  return out;
}

std::shared_ptr<Preview> previewFor(const char* call, const std::shared_ptr<Object>& object) {
  if (!ready(call)) return nullptr;
  auto p = as<Preview>(call, object);
  if (p && injectedFailure(call)) return nullptr;
  return p;
}

std::shared_ptr<Player> playerFor(const char* call, const std::shared_ptr<Object>& object) {
  if (!ready(call)) return nullptr;
  auto p = as<Player>(call, object);
  if (p && injectedFailure(call)) return nullptr;
  return p;
}

// Accepts a handle of any kind, for calls that only check that the object exists.
bool anyObject(const char* call, const std::shared_ptr<Object>& object) {
  if (!ready(call)) return false;
  if (!as<Handle>(call, object)) return false;
  return !injectedFailure(call);
}

MediaInfo infoLocked(const Player& p) {
  MediaInfo info;
  info.duration = p.duration_us;
  info.position = p.position_us;
  return info;
}

// Advances a playing player by kPlayerInfoPeriodMs, clamped at the duration; reaching the duration
// ends playback. Example: a 1.2 s clip ticks to 0.5 s, then 1.0 s, then 1.2 s. That third tick
// reports onInfo and onStopped with player_end_reason and posts no further tick.
void playerTick(const std::shared_ptr<Player>& p, uint64_t gen) {
  std::shared_ptr<MediaObserver> obs;
  void* source;
  MediaInfo info;
  bool ended = false;
  bool paused;
  media_report_reason_t end_reason;
  {
    std::lock_guard<std::mutex> lock(ui_mutex);
    // A different gen means the player was restarted, stopped or ended after this tick was posted.
    if (p->gen != gen || p->state == PlayState::kIdle) return;
    paused = p->state == PlayState::kPaused;
    if (p->state == PlayState::kPlaying) {
      p->position_us = std::min(p->duration_us, p->position_us + kPlayerInfoPeriodMs * 1000);
      if (p->position_us >= p->duration_us) {
        ended = true;
        p->state = PlayState::kIdle;
        ++p->gen;
      }
    }
    obs = p->observer;
    source = p->source;
    info = infoLocked(*p);
    end_reason = player_end_reason;
  }
  // A paused player reports no progress: its observer keeps the pause.
  if (obs && !paused) {
    obs->onInfo(source, info);
    if (ended) obs->onStopped(source, end_reason, nullptr);
  }
  // Paused players keep ticking without moving, so playback picks up on the first tick after a
  // resume.
  if (!ended) simThread().post(kPlayerInfoPeriodMs, [p, gen] { playerTick(p, gen); });
}

// Each preview whose observer wants this callback, with the observer.
template <class Pred>
std::vector<std::pair<int, std::shared_ptr<ui::PreviewObserver>>> observers(Pred wanted) {
  // Observers are copied out under the lock and called later without it, so a callback can call
  // back into these functions without blocking on ui_mutex.
  std::vector<std::pair<int, std::shared_ptr<ui::PreviewObserver>>> out;
  std::lock_guard<std::mutex> lock(ui_mutex);
  for (auto& p : live(previews))
    if (p->observer && wanted(*p)) out.push_back({p->camera, p->observer});
  return out;
}

// Only previews with adas set and an observer receive fn. It runs on the sim thread once for each
// of them.
void deliverAdas(const std::function<void(int, ui::PreviewObserver&)>& fn) {
  auto list = observers([](const Preview& p) { return p.adas; });
  simThread().post(0, [list, fn] {
    for (auto& [camera, obs] : list) fn(camera, *obs);
  });
}

}  // namespace

// Handles the UI test commands. It returns false for an unknown command or a wrong argument count.
bool uiControl(const std::vector<std::string>& w) {
  // Missing arguments read as 0, and non-numeric ones read as 0 through atoi.
  auto num = [&](size_t i) { return i < w.size() ? atoi(w[i].c_str()) : 0; };
  if (w[0] == "motion" && w.size() == 3) {
    int cam = num(1), value = num(2);
    // The camera indexes motion_detect, so only 0 and 1 are accepted.
    if (cam < 0 || cam > 1) return false;
    auto list = observers([cam](const Preview& p) { return p.motion_detect[cam]; });
    simThread().post(0, [list, cam, value] {
      for (auto& entry : list) entry.second->onMotionDetected(cam, value);
    });
    return true;
  }
  if (w[0] == "lane" && w.size() == 4) {
    ui::LaneInfo lane;
    // "lane L R D": left and right pass through as given, and D becomes the detected field.
    lane.detected = static_cast<uint8_t>(num(3));
    int left = num(1), right = num(2);
    deliverAdas([lane, left, right](int cam, ui::PreviewObserver& o) { o.onAdasLane(cam, lane, left, right); });
    return true;
  }
  if (w[0] == "crash" && w.size() == 1) {
    deliverAdas([](int cam, ui::PreviewObserver& o) { o.onAdasCarCrashWarning(cam, ui::CarInfo()); });
    return true;
  }
  if (w[0] == "cars" && w.size() == 2) {
    // Negative counts become 0; the arrays hold default-constructed entries.
    int n = std::max(0, num(1));
    deliverAdas([n](int cam, ui::PreviewObserver& o) {
      std::vector<ui::CarInfo> cars(static_cast<size_t>(n));
      o.onAdasCars(cam, n, cars.data());
    });
    return true;
  }
  if (w[0] == "plates" && w.size() == 2) {
    int n = std::max(0, num(1));
    deliverAdas([n](int cam, ui::PreviewObserver& o) {
      std::vector<ui::PlateInfo> plates(static_cast<size_t>(n));
      o.onAdasPlates(cam, n, plates.data());
    });
    return true;
  }
  if (w[0] == "savedata" && w.size() == 1) {
    deliverAdas([](int cam, ui::PreviewObserver& o) {
      uint16_t data[8] = {};
      o.onAdasSaveData(cam, 0, 0, 0, 0, data);
    });
    return true;
  }
  // Changes both the default for later players and every live player now.
  if (w[0] == "pip" && w.size() == 2 && (w[1] == "visible" || w[1] == "hidden")) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    pip_default = w[1] == "visible";
    for (auto& p : live(players)) p->pip_visible = pip_default;
    return true;
  }
  if (w[0] == "player_end_reason" && w.size() == 2) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    player_end_reason = static_cast<media_report_reason_t>(num(1));
    return true;
  }
  // player_error reports onError and leaves the player's state alone. player_end jumps to the end,
  // goes idle and bumps gen so pending ticks stop, then reports onInfo and onStopped with
  // player_end_reason. Players that are idle or have no observer are skipped.
  if ((w[0] == "player_error" && w.size() == 2) || (w[0] == "player_end" && w.size() == 1)) {
    bool error = w[0] == "player_error";
    auto reason = static_cast<media_report_reason_t>(num(1));
    std::vector<std::shared_ptr<Player>> list;
    {
      std::lock_guard<std::mutex> lock(ui_mutex);
      list = live(players);
    }
    simThread().post(0, [list, error, reason] {
      for (auto& p : list) {
        std::shared_ptr<MediaObserver> obs;
        void* source;
        MediaInfo info;
        media_report_reason_t end_reason;
        {
          std::lock_guard<std::mutex> lock(ui_mutex);
          // State is checked when the posted task runs on the sim thread, not when the command
          // arrived.
          if (p->state == PlayState::kIdle) continue;
          end_reason = player_end_reason;
          if (!error) {
            p->position_us = p->duration_us;
            p->state = PlayState::kIdle;
            ++p->gen;
          }
          obs = p->observer;
          source = p->source;
          info = infoLocked(*p);
        }
        if (!obs) continue;
        if (error) {
          obs->onError(source, reason, nullptr);
        } else {
          obs->onInfo(source, info);
          obs->onStopped(source, end_reason, nullptr);
        }
      }
    });
    return true;
  }
  return false;
}

// Handles already given out are no longer reached by control commands, and the next
// getDefaultScreen creates a new screen.
void resetUi() {
  std::lock_guard<std::mutex> lock(ui_mutex);
  previews.clear();
  players.clear();
  pip_default = true;
  player_end_reason = MEDIA_REPORT_NONE;
  screen.reset();
}

}  // namespace detail

using namespace detail;

namespace ui {

// Returns the same screen object to every caller until resetUi.
std::shared_ptr<Object> getDefaultScreen() {
  journal("ui::getDefaultScreen");
  if (!ready("getDefaultScreen") || injectedFailure("getDefaultScreen")) return nullptr;
  std::lock_guard<std::mutex> lock(ui_mutex);
  if (!screen) screen = std::make_shared<UiObject>("screen");
  return screen;
}

int screenWidth(const std::shared_ptr<Object>& s) {
  journal("ui::screenWidth %s", handleText(s).c_str());
  return anyObject("screenWidth", s) ? kScreenWidth : -1;
}

int screenHeight(const std::shared_ptr<Object>& s) {
  journal("ui::screenHeight %s", handleText(s).c_str());
  return anyObject("screenHeight", s) ? kScreenHeight : -1;
}

// The ready() result is ignored; the answer is -1 either way.
int getDisplayFD() {
  journal("ui::getDisplayFD");
  ready("getDisplayFD");
  // No display device on a PC.
  return -1;
}

std::shared_ptr<Object> createWindow(const std::string& name) {
  journal("ui::createWindow name=%s", name.c_str());
  if (!ready("createWindow") || injectedFailure("createWindow")) return nullptr;
  auto w = std::make_shared<UiObject>("window");
  journal("ui::createWindow -> #%d", w->id);
  return w;
}

std::shared_ptr<Object> createFixed() {
  journal("ui::createFixed");
  if (!ready("createFixed") || injectedFailure("createFixed")) return nullptr;
  auto f = std::make_shared<UiObject>("fixed");
  journal("ui::createFixed -> #%d", f->id);
  return f;
}

// The child is only checked to be a handle; injected failures apply to the container's call.
int containerAdd(const std::shared_ptr<Object>& container, const std::shared_ptr<Object>& child) {
  journal("ui::containerAdd %s %s", handleText(container).c_str(), handleText(child).c_str());
  return anyObject("containerAdd", container) && as<Handle>("containerAdd", child) ? 0 : -1;
}

int fixedPut(const std::shared_ptr<Object>& fixed, const std::shared_ptr<Object>& child, int x, int y) {
  journal("ui::fixedPut %s %s %d,%d", handleText(fixed).c_str(), handleText(child).c_str(), x, y);
  return anyObject("fixedPut", fixed) && as<Handle>("fixedPut", child) ? 0 : -1;
}

int screenAdd(const std::shared_ptr<Object>& s, const std::shared_ptr<Object>& window) {
  journal("ui::screenAdd %s %s", handleText(s).c_str(), handleText(window).c_str());
  return anyObject("screenAdd", s) && as<Handle>("screenAdd", window) ? 0 : -1;
}

int setPos(const std::shared_ptr<Object>& object, int x, int y) {
  journal("ui::setPos %s %d,%d", handleText(object).c_str(), x, y);
  return anyObject("setPos", object) ? 0 : -1;
}

int setSize(const std::shared_ptr<Object>& object, int width, int height) {
  journal("ui::setSize %s %dx%d", handleText(object).c_str(), width, height);
  return anyObject("setSize", object) ? 0 : -1;
}

// The preview is listed only as a weak pointer, so it drops out of control commands once its last
// holder releases it or it is destroyed.
std::shared_ptr<Object> createPreview(int camera, const KeyValueMap& map) {
  journal("ui::createPreview camera=%d map=%s", camera, mapText(map).c_str());
  if (!ready("createPreview") || injectedFailure("createPreview")) return nullptr;
  auto p = std::make_shared<Preview>(camera, map);
  std::lock_guard<std::mutex> lock(ui_mutex);
  previews.push_back(p);
  journal("ui::createPreview -> #%d", p->id);
  return p;
}

namespace {
// A preview call that only records its arguments.
int previewCall(const char* call, const std::shared_ptr<Object>& preview, const std::string& args,
                const std::function<void(Preview&)>& apply = nullptr) {
  // Without apply the call only journals. apply runs under ui_mutex, after the handle checks pass.
  journal("ui::%s %s%s%s", call, handleText(preview).c_str(), args.empty() ? "" : " ", args.c_str());
  auto p = previewFor(call, preview);
  if (!p) return -1;
  if (apply) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    apply(*p);
  }
  return 0;
}

int playerCall(const char* call, const std::shared_ptr<Object>& player, const std::string& args) {
  journal("ui::%s %s%s%s", call, handleText(player).c_str(), args.empty() ? "" : " ", args.c_str());
  return playerFor(call, player) ? 0 : -1;
}

// camera is only journaled, because each preview holds one value per field for all cameras. A null
// out makes the call return -1 even for a valid preview.
template <class T>
int previewGet(const char* call, const std::shared_ptr<Object>& preview, int camera, T* out, T Preview::*field) {
  auto p = ready(call) ? as<Preview>(call, preview) : nullptr;
  if (p && injectedFailure(call)) p.reset();
  if (p && out != nullptr) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    *out = (*p).*field;
  }
  journal("ui::%s %s camera=%d -> %s", call, handleText(preview).c_str(), camera,
          p && out != nullptr ? std::to_string(*out).c_str() : "-1");
  return p && out != nullptr ? 0 : -1;
}
}  // namespace

int previewStart(const std::shared_ptr<Object>& preview) {
  return previewCall("previewStart", preview, "", [](Preview& p) { p.started = true; });
}
int previewStop(const std::shared_ptr<Object>& preview) {
  return previewCall("previewStop", preview, "", [](Preview& p) { p.started = false; });
}
int previewSetPIPSize(const std::shared_ptr<Object>& preview, int width, int height) {
  return previewCall("previewSetPIPSize", preview, corva::format("%dx%d", width, height));
}
int previewSetPIPPos(const std::shared_ptr<Object>& preview, int x, int y) {
  return previewCall("previewSetPIPPos", preview, corva::format("%d,%d", x, y));
}
int previewAlignPIPSurface(const std::shared_ptr<Object>& preview, PositionType horizontal, PositionType vertical) {
  return previewCall("previewAlignPIPSurface", preview, corva::format("%d,%d", horizontal, vertical));
}
int previewShowPIPSurface(const std::shared_ptr<Object>& preview, bool show) {
  return previewCall("previewShowPIPSurface", preview, show ? "show" : "hide");
}
int previewSwapSurfaces(const std::shared_ptr<Object>& preview, int main_track, int pip_track) {
  return previewCall("previewSwapSurfaces", preview, corva::format("%d,%d", main_track, pip_track));
}
int setPreviewObserver(const std::shared_ptr<Object>& preview, const std::shared_ptr<PreviewObserver>& observer) {
  return previewCall("setPreviewObserver", preview, observer ? "set" : "none",
                     [&](Preview& p) { p.observer = observer; });
}
int setPreviewFrameObserver(const std::shared_ptr<Object>& preview,
                            const std::shared_ptr<PreviewFrameObserver>& observer) {
  return previewCall("setPreviewFrameObserver", preview, observer ? "set" : "none",
                     [&](Preview& p) { p.frame_observer = observer; });
}
int previewSetAdasFrameRate(const std::shared_ptr<Object>& preview, int fast_fps, int slow_fps) {
  return previewCall("previewSetAdasFrameRate", preview, corva::format("fast=%d slow=%d", fast_fps, slow_fps));
}
int previewSetAdasFrameMode(const std::shared_ptr<Object>& preview, int mode) {
  return previewCall("previewSetAdasFrameMode", preview, corva::format("%d", mode));
}
int previewEnableADAS(const std::shared_ptr<Object>& preview, bool enable) {
  return previewCall("previewEnableADAS", preview, enable ? "1" : "0", [&](Preview& p) { p.adas = enable; });
}
int previewEnableADASWithParameters(const std::shared_ptr<Object>& preview, const KeyValueMap& map) {
  return previewCall("previewEnableADASWithParameters", preview, mapText(map), [](Preview& p) { p.adas = true; });
}
int previewEnableMotionDetect(const std::shared_ptr<Object>& preview, int camera, bool enable) {
  // The range check comes first so a bad index never reaches motion_detect.
  if (camera < 0 || camera > 1) {
    journal("ui::previewEnableMotionDetect %s camera=%d", handleText(preview).c_str(), camera);
    misuse("previewEnableMotionDetect", "no such camera");
    return -1;
  }
  return previewCall("previewEnableMotionDetect", preview, corva::format("camera=%d %d", camera, enable ? 1 : 0),
                     [&](Preview& p) { p.motion_detect[camera] = enable; });
}
int previewSetMotionDetectSensitivityLevel(const std::shared_ptr<Object>& preview, int level) {
  return previewCall("previewSetMotionDetectSensitivityLevel", preview, std::to_string(level),
                     [&](Preview& p) { p.md_sensitivity = level; });
}
int previewSetMotionDetectStateSize(const std::shared_ptr<Object>& preview, int size) {
  return previewCall("previewSetMotionDetectStateSize", preview, std::to_string(size),
                     [&](Preview& p) { p.md_state_size = size; });
}
int previewSetMotionDetectThreshold(const std::shared_ptr<Object>& preview, int threshold) {
  return previewCall("previewSetMotionDetectThreshold", preview, std::to_string(threshold),
                     [&](Preview& p) { p.md_threshold = threshold; });
}
int previewSetMotionDetectWindowScale(const std::shared_ptr<Object>& preview, float scale) {
  return previewCall("previewSetMotionDetectWindowScale", preview, corva::format("%.2f", scale),
                     [&](Preview& p) { p.md_window_scale = scale; });
}
int previewSetMotionDetectWindowThreshold(const std::shared_ptr<Object>& preview, float threshold) {
  return previewCall("previewSetMotionDetectWindowThreshold", preview, corva::format("%.2f", threshold),
                     [&](Preview& p) { p.md_window_threshold = threshold; });
}
int previewGetMotionDetectStateSize(const std::shared_ptr<Object>& preview, int camera, int* size) {
  return previewGet("previewGetMotionDetectStateSize", preview, camera, size, &Preview::md_state_size);
}
int previewGetMotionDetectThreshold(const std::shared_ptr<Object>& preview, int camera, int* threshold) {
  return previewGet("previewGetMotionDetectThreshold", preview, camera, threshold, &Preview::md_threshold);
}
int previewGetMotionDetectWindowScale(const std::shared_ptr<Object>& preview, int camera, float* scale) {
  return previewGet("previewGetMotionDetectWindowScale", preview, camera, scale, &Preview::md_window_scale);
}
int previewGetMotionDetectWindowThreshold(const std::shared_ptr<Object>& preview, int camera, float* threshold) {
  return previewGet("previewGetMotionDetectWindowThreshold", preview, camera, threshold,
                    &Preview::md_window_threshold);
}

// Takes its PIP visibility from pip_default at the moment of creation.
std::shared_ptr<Object> createPlayer(int screen_no, const KeyValueMap& map) {
  journal("ui::createPlayer screen=%d map=%s", screen_no, mapText(map).c_str());
  if (!ready("createPlayer") || injectedFailure("createPlayer")) return nullptr;
  auto p = std::make_shared<Player>(screen_no, map);
  std::lock_guard<std::mutex> lock(ui_mutex);
  p->pip_visible = pip_default;
  players.push_back(p);
  journal("ui::createPlayer -> #%d", p->id);
  return p;
}

namespace {
// Files other than the sim's own clips play when named as media files.
bool playableName(const std::string& path) {
  // Only the text after the last dot counts, in any case: a.MP4 and a.avi play, a.mkv does not,
  // and a name with no dot never does.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  return strcasecmp(ext.c_str(), "mp4") == 0 || strcasecmp(ext.c_str(), "avi") == 0;
}
}  // namespace

// Refuses anything that is not a readable regular file. A sim clip header gives the duration and
// track count; otherwise an mp4 or avi name plays with one track for size/kPlainBytesPerSecond
// seconds.
int playerStart(const std::shared_ptr<Object>& player, const std::string& path,
                const std::shared_ptr<MediaObserver>& observer, void* source) {
  journal("ui::playerStart %s path=%s", handleText(player).c_str(), path.c_str());
  auto p = playerFor("playerStart", player);
  if (!p) return -1;
  UniqueFd fd(::open(devroot::path(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    journal("ui::playerStart refused: cannot open %s", path.c_str());
    return -1;
  }
  uint8_t raw[sim::kClipHeaderSize];
  ssize_t n = pread(fd.get(), raw, sizeof raw, 0);
  sim::ClipHeader h;
  int64_t duration_us;
  int tracks;
  // A short read still goes to decodeClipHeader with the bytes it got, and decodeClipHeader
  // decides whether they are enough.
  if (n > 0 && sim::decodeClipHeader(raw, static_cast<size_t>(n), &h)) {
    duration_us = static_cast<int64_t>(h.duration_us);
    tracks = static_cast<int>(h.video_tracks);
  } else if (playableName(path)) {
    // Example: 1572864 bytes * 1000000 / 1048576 gives 1500000 us; integer division drops any
    // remainder.
    duration_us = st.st_size * 1000000 / kPlainBytesPerSecond;
    tracks = 1;
  } else {
    journal("ui::playerStart refused: %s is no clip", path.c_str());
    return -1;
  }
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(ui_mutex);
    p->path = path;
    p->duration_us = duration_us;
    p->position_us = 0;
    p->tracks = tracks;
    p->observer = observer;
    p->source = source;
    p->state = PlayState::kPlaying;
    // Restarting a running player bumps gen too, so its old ticks and callbacks stop.
    gen = ++p->gen;
  }
  journal("ui::playerStart %s duration=%lld tracks=%d", handleText(player).c_str(),
          static_cast<long long>(duration_us), tracks);
  // onStarted runs before the first tick, and only if no stop or restart came in between.
  simThread().post(0, [p, gen, path] {
    std::shared_ptr<MediaObserver> obs;
    void* src;
    {
      std::lock_guard<std::mutex> lock(ui_mutex);
      if (p->gen != gen) return;
      obs = p->observer;
      src = p->source;
    }
    if (obs) obs->onStarted(src, path);
  });
  simThread().post(kPlayerInfoPeriodMs, [p, gen] { playerTick(p, gen); });
  return 0;
}

int playerStop(const std::shared_ptr<Object>& player) {
  journal("ui::playerStop %s", handleText(player).c_str());
  auto p = playerFor("playerStop", player);
  if (!p) return -1;
  std::lock_guard<std::mutex> lock(ui_mutex);
  // Stopping an idle player succeeds without a callback.
  if (p->state == PlayState::kIdle) return 0;
  p->state = PlayState::kIdle;
  ++p->gen;
  auto obs = p->observer;
  void* src = p->source;
  simThread().post(0, [obs, src] {
    if (obs) obs->onStopped(src, MEDIA_REPORT_STOPPED_BY_USER, nullptr);
  });
  return 0;
}

namespace {
int pauseOrResume(const char* call, const std::shared_ptr<Object>& player, bool pause) {
  journal("ui::%s %s", call, handleText(player).c_str());
  auto p = playerFor(call, player);
  if (!p) return -1;
  std::lock_guard<std::mutex> lock(ui_mutex);
  // Pause is allowed only while playing and resume only while paused. gen stays the same, so the
  // existing tick chain carries on.
  if (p->state != (pause ? PlayState::kPlaying : PlayState::kPaused)) return -1;
  p->state = pause ? PlayState::kPaused : PlayState::kPlaying;
  auto obs = p->observer;
  void* src = p->source;
  MediaInfo info = infoLocked(*p);
  simThread().post(0, [obs, src, info, pause] {
    if (!obs) return;
    if (pause)
      obs->onPaused(src, info);
    else
      obs->onResumed(src, info);
  });
  return 0;
}
}  // namespace

int playerPause(const std::shared_ptr<Object>& player) { return pauseOrResume("playerPause", player, true); }
int playerResume(const std::shared_ptr<Object>& player) { return pauseOrResume("playerResume", player, false); }

int playerSeek(const std::shared_ptr<Object>& player, int64_t position_us) {
  journal("ui::playerSeek %s %lld", handleText(player).c_str(), static_cast<long long>(position_us));
  auto p = playerFor("playerSeek", player);
  if (!p) return -1;
  std::lock_guard<std::mutex> lock(ui_mutex);
  // Seeking past the end clamps to the duration, so a playing player ends on its next tick.
  // Seeking an idle player only moves the position.
  p->position_us = std::clamp<int64_t>(position_us, 0, p->duration_us);
  return 0;
}

// Returns -1 when the handle check fails, and 0 before any start.
int playerGetVideoTracks(const std::shared_ptr<Object>& player) {
  auto p = playerFor("playerGetVideoTracks", player);
  int tracks = -1;
  if (p) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    tracks = p->tracks;
  }
  journal("ui::playerGetVideoTracks %s -> %d", handleText(player).c_str(), tracks);
  return tracks;
}

int playerSwapVideoSurfaces(const std::shared_ptr<Object>& player, int main_track, int pip_track) {
  return playerCall("playerSwapVideoSurfaces", player, corva::format("%d,%d", main_track, pip_track));
}
int playerSetPIPSize(const std::shared_ptr<Object>& player, int width, int height) {
  return playerCall("playerSetPIPSize", player, corva::format("%dx%d", width, height));
}
int playerSetPIPPos(const std::shared_ptr<Object>& player, int x, int y) {
  return playerCall("playerSetPIPPos", player, corva::format("%d,%d", x, y));
}
int playerAlignPIPSurface(const std::shared_ptr<Object>& player, PositionType horizontal, PositionType vertical) {
  return playerCall("playerAlignPIPSurface", player, corva::format("%d,%d", horizontal, vertical));
}

bool playerIsPIPSurfaceVisible(const std::shared_ptr<Object>& player) {
  auto p = playerFor("playerIsPIPSurfaceVisible", player);
  bool visible = false;
  if (p) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    visible = p->pip_visible;
  }
  journal("ui::playerIsPIPSurfaceVisible %s -> %d", handleText(player).c_str(), visible ? 1 : 0);
  return visible;
}

int playerShowPIPSurface(const std::shared_ptr<Object>& player, bool show) {
  journal("ui::playerShowPIPSurface %s %s", handleText(player).c_str(), show ? "show" : "hide");
  auto p = playerFor("playerShowPIPSurface", player);
  if (!p) return -1;
  std::lock_guard<std::mutex> lock(ui_mutex);
  p->pip_visible = show;
  return 0;
}

namespace {
bool playerState(const char* call, const std::shared_ptr<Object>& player, PlayState want) {
  auto p = playerFor(call, player);
  bool yes = false;
  if (p) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    yes = p->state == want;
  }
  journal("ui::%s %s -> %d", call, handleText(player).c_str(), yes ? 1 : 0);
  return yes;
}
}  // namespace

// Running covers both playing and paused.
bool playerIsRunning(const std::shared_ptr<Object>& player) {
  auto p = playerFor("playerIsRunning", player);
  bool running = false;
  if (p) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    running = p->state != PlayState::kIdle;
  }
  journal("ui::playerIsRunning %s -> %d", handleText(player).c_str(), running ? 1 : 0);
  return running;
}

bool playerIsPlaying(const std::shared_ptr<Object>& player) {
  return playerState("playerIsPlaying", player, PlayState::kPlaying);
}
bool playerIsPaused(const std::shared_ptr<Object>& player) {
  return playerState("playerIsPaused", player, PlayState::kPaused);
}

// Returns -1 when the handle check fails. Otherwise it is the position in microseconds, as moved
// by ticks, seeks and player_end.
int64_t playerGetCurrentTimestampUs(const std::shared_ptr<Object>& player) {
  auto p = playerFor("playerGetCurrentTimestampUs", player);
  int64_t position = -1;
  if (p) {
    std::lock_guard<std::mutex> lock(ui_mutex);
    position = p->position_us;
  }
  journal("ui::playerGetCurrentTimestampUs %s -> %lld", handleText(player).c_str(), static_cast<long long>(position));
  return position;
}

}  // namespace ui
}  // namespace corva
