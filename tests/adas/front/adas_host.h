// A stand-in for the media platform: loads libdriveassist.so with dlopen,
// binds the boundary by name, feeds synthetic luma frames through
// callbackIn and keeps what callbackOut hands back.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "adas_boundary.h"

struct AdasLibrary {
  void* handle = nullptr;
  void (*initialAdas)(ADASIN&, void**) = nullptr;
  void (*releaseAdas)() = nullptr;
  AdasInCallback* callbackIn = nullptr;
  AdasOutCallback* callbackOut = nullptr;
  std::atomic<int32_t>* maxFastFps = nullptr;
  std::atomic<int32_t>* fastFps = nullptr;
  const char** version = nullptr;
  std::string error;

  // Loads the library once per process; false with `error` set on failure.
  bool Load();
  void* Symbol(const char* name);
};

// One copied result.
struct HostResult {
  std::chrono::steady_clock::time_point at;
  uint8_t laneValid;
  int32_t carCount;
  int32_t score;
  uint8_t saveRequest;
};

class AdasHost {
 public:
  explicit AdasHost(AdasLibrary& lib);
  ~AdasHost();

  ADASIN& setup() { return in_; }

  // Frame source settings, read on the library's fast thread.
  std::atomic<bool> deliverImage{true};
  std::atomic<int> frameWidth{0};   // 0: the set-up size
  std::atomic<int> frameHeight{0};
  std::atomic<int32_t> detectHold{0};
  std::atomic<bool> releaseFromCallback{false};

  // Sets the callbacks and starts the library.
  void Start();
  // Stops the library; returns how long ReleaseAdas took.
  std::chrono::milliseconds Stop();

  int inCalls() const { return inCalls_; }
  int outCalls() const { return outCalls_; }
  int badUserPointers() const { return badUser_; }
  int orderFaults() const { return orderFaults_; }
  std::vector<HostResult> results();

 private:
  static void OnFrameIn(FRAMEIN& frame, void* user);
  static void OnResult(ADASOUT& out, void* user);

  AdasLibrary& lib_;
  ADASIN in_{};
  // Two buffers: the previous frame stays valid until the next callbackIn
  // has returned.
  std::vector<uint8_t> frames_[2];
  std::vector<uint8_t> full_;
  int next_ = 0;
  std::atomic<int> inCalls_{0}, outCalls_{0}, badUser_{0}, orderFaults_{0};
  std::atomic<bool> awaitingOut_{false};
  std::mutex mutex_;
  std::vector<HostResult> results_;
};
