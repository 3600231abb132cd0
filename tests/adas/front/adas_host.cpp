/*
 * Drives the library through its dlopen boundary: Load binds the functions and shared variables by
 * name, Start records this host as the active one and installs the two static callbacks before
 * calling InitialAdas, and the callbacks then fill synthetic frames and copy results. Each
 * callback compares its user pointer with the active host and only counts a mismatch. An atomic
 * flag checks that frame and result calls alternate, and the result list is guarded by a mutex, so
 * results() hands out a copy.
 */
#include "adas_host.h"

#include <dlfcn.h>

#include <cstring>

namespace {
// The host that started the library; every callback must bring it back.
std::atomic<AdasHost*> activeHost{nullptr};
}  // namespace

// A second call on a loaded library returns at once; a missing symbol does not stop the later
// lookups, so every missing name lands in error and the call returns false.
bool AdasLibrary::Load() {
  if (handle) return true;
  handle = dlopen(ADAS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = dlerror();
    return false;
  }
  initialAdas = reinterpret_cast<void (*)(ADASIN&, void**)>(Symbol("_Z11InitialAdasR6ADASINPPv"));
  releaseAdas = reinterpret_cast<void (*)()>(Symbol("_Z11ReleaseAdasv"));
  callbackIn = static_cast<AdasInCallback*>(Symbol("callbackIn"));
  callbackOut = static_cast<AdasOutCallback*>(Symbol("callbackOut"));
  maxFastFps = static_cast<std::atomic<int32_t>*>(Symbol("maxFastFps"));
  fastFps = static_cast<std::atomic<int32_t>*>(Symbol("fastFps"));
  version = static_cast<const char**>(Symbol("version"));
  return error.empty();
}

void* AdasLibrary::Symbol(const char* name) {
  void* p = dlsym(handle, name);
  // Messages are joined with "; ", for example "missing callbackIn; missing version".
  if (!p) error += std::string(error.empty() ? "" : "; ") + "missing " + name;
  return p;
}

// Default analysis size 640x360, full image 1920x1080 at 30 frames per second; setup() can change
// them before Start.
AdasHost::AdasHost(AdasLibrary& lib) : lib_(lib) {
  in_.width = 640;
  in_.height = 360;
  in_.fullWidth = 1920;
  in_.fullHeight = 1080;
  in_.frameRate = 30;
}

// Release runs here as well, also after Stop has already called it.
AdasHost::~AdasHost() { lib_.releaseAdas(); }

void AdasHost::Start() {
  // Set before the callbacks are installed, so a callback coming from InitialAdas already finds
  // this host.
  activeHost = this;
  *lib_.callbackIn = OnFrameIn;
  *lib_.callbackOut = OnResult;
  // This host goes in as the user pointer that each callback checks against activeHost.
  lib_.initialAdas(in_, reinterpret_cast<void**>(this));
}

std::chrono::milliseconds AdasHost::Stop() {
  const auto t0 = std::chrono::steady_clock::now();
  lib_.releaseAdas();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

std::vector<HostResult> AdasHost::results() {
  std::lock_guard<std::mutex> lock(mutex_);
  return results_;
}

void AdasHost::OnFrameIn(FRAMEIN& frame, void* user) {
  AdasHost* host = activeHost;
  if (user != host) {
    ++host->badUser_;
    return;
  }
  ++host->inCalls_;
  // The flag is already set when two frame calls come without a result between them.
  if (host->awaitingOut_.exchange(true)) ++host->orderFaults_;

  const int w = host->frameWidth ? host->frameWidth.load() : host->in_.width;
  const int h = host->frameHeight ? host->frameHeight.load() : host->in_.height;
  std::vector<uint8_t>& buf = host->frames_[host->next_];
  // Toggles 0 and 1, so the buffer handed out last time is not overwritten by this frame.
  host->next_ ^= 1;
  buf.resize(static_cast<size_t>(w) * h);
  // Asphalt grey with a brighter sky and a moving bright column.
  const int n = host->inCalls_;
  for (int y = 0; y < h; ++y)
    memset(buf.data() + static_cast<size_t>(y) * w, y < h / 2 ? 160 : 90, w);
  // The column moves 7 pixels a frame: at call 100 and width 640 it sits at 700 % 640 = 60.
  for (int y = h / 2; y < h; ++y) buf[static_cast<size_t>(y) * w + (n * 7) % w] = 220;
  // After the first frame the size no longer changes, so the 90 fill applies only when the vector
  // grows.
  host->full_.resize(static_cast<size_t>(host->in_.fullWidth) * host->in_.fullHeight, 90);

  frame.image = host->deliverImage ? buf.data() : nullptr;
  frame.width = w;
  frame.height = h;
  frame.fullImage = host->full_.empty() ? nullptr : host->full_.data();
  frame.detectHold = host->detectHold;
  frame.speedValid = 1;
  frame.speed = 20.0f;
  frame.extStill = 0;
  frame.carSens = 1;
  frame.laneSens = 1;
  frame.lightLevel = 120;
}

void AdasHost::OnResult(ADASOUT& out, void* user) {
  AdasHost* host = activeHost;
  if (user != host) {
    ++host->badUser_;
    return;
  }
  ++host->outCalls_;
  // False here means a result arrived without a frame request before it.
  if (!host->awaitingOut_.exchange(false)) ++host->orderFaults_;
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->results_.push_back(
        {std::chrono::steady_clock::now(), out.laneValid, out.carCount, out.score, out.saveRequest});
  }
  // The exchange clears the request, so one setting causes at most one release from inside the
  // callback.
  if (host->releaseFromCallback.exchange(false)) host->lib_.releaseAdas();
}
