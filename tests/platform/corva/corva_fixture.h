// A device tree with the media platform stand-in fresh for each test, and an
// observer that writes down what the stand-in reports and on which thread.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corva.h"
#include "corva_sim.h"
#include "device_tree.h"

namespace corvatest {

// The driving recorder's header on a one-camera model 2.
inline const char kStreamHeader[] = "$IKT410_V1.8.9CH:1";

// Each callback that logs writes one text line and notes its calling thread, all under the one
// mutex. onInfo and onInfoEx keep only the latest report and a count, so tests read the newest
// sizes and not a history.
class Observer : public corva::MediaObserver {
 public:
  void onStarted(void*, const std::string& path) override { add("started " + path); }
  void onStopped(void*, corva::media_report_reason_t reason, void*) override {
    add("stopped " + std::to_string(reason));
  }
  void onFileChanged(void*, const std::string& path) override { add("changed " + path); }
  void onError(void*, corva::media_report_reason_t reason, void* details) override {
    add("error " + std::to_string(reason) + " " + std::to_string(reinterpret_cast<intptr_t>(details)));
  }
  void onInfo(void*, const corva::MediaInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    info_ = info;
    ++infos_;
    threads_.insert(std::this_thread::get_id());
  }
  void onInfoEx(void*, const corva::MediaInfoEx& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ex_ = info;
    ++reports_;
    threads_.insert(std::this_thread::get_id());
  }
  void onPaused(void*, const corva::MediaInfo&) override { add("paused"); }
  void onResumed(void*, const corva::MediaInfo&) override { add("resumed"); }
  void onEventRecordingStarted(void*, corva::media_report_reason_t, const std::string& path) override {
    add("event started " + path);
  }
  void onEventRecordingCompleted(void*, corva::media_report_reason_t reason, const std::string& path) override {
    add("event completed " + std::to_string(reason) + " " + path);
  }
  void onMotionRecordingStarted(void*, corva::media_report_reason_t, const std::string& path) override {
    add("motion started " + path);
  }
  void onMotionRecordingCompleted(void*, corva::media_report_reason_t reason, const std::string& path) override {
    add("motion completed " + std::to_string(reason) + " " + path);
  }
  // The proposed path is logged before any renaming. With a prefix set by renameTo, a counter
  // starting at 1 replaces the name: the prefix ".../mine" gives mine1.mp4, then mine2.mp4. add()
  // takes mutex_ itself, so the lock is taken only after it returns; the mutex is not recursive.
  void queryNewFilePath(void*, corva::recording_mode_t mode, bool rear, bool sound, std::string& path) override {
    add("query " + std::to_string(mode) + " " + std::to_string(rear) + " " + std::to_string(sound) + " " + path);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!rename_.empty()) path = rename_ + std::to_string(++renamed_) + ".mp4";
  }

  // Returns a copy taken under the lock, so a caller can iterate while the callback thread keeps
  // appending.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  bool has(const std::string& event) {
    for (const auto& e : events())
      if (e == event) return true;
    return false;
  }
  // Waits (for callbacks of the real-clock thread) until the event came.
  bool waitFor(const std::string& event, int ms = 20000) {
    // Polls a snapshot every 5 ms against the steady clock and gives up after `ms`, 20 s by
    // default. It is for callbacks that sim::step cannot drive.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!has(event)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  corva::MediaInfoEx ex() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ex_;
  }
  corva::MediaInfo info() {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
  }
  int reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // queryNewFilePath replaces the name with <prefix>N.mp4.
  void renameTo(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    rename_ = prefix;
  }

 private:
  // The shared path for every callback that logs a line.
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
    threads_.insert(std::this_thread::get_id());
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::set<std::thread::id> threads_;
  corva::MediaInfoEx ex_;
  corva::MediaInfo info_;
  int reports_ = 0;
  int infos_ = 0;
  std::string rename_;
  int renamed_ = 0;
};

class CorvaTest : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    corva::sim::reset();
    tree()->write("/mnt/extsd/AlwaysMovie/.keep", "");
    tree()->write("/mnt/extsd/EventMovie/.keep", "");
    tree()->write("/mnt/extsd/MotionMovie/.keep", "");
  }
  void TearDown() override {
    corva::sim::reset();
    DeviceTreeTest::TearDown();
  }

  // A small recorder map: 8000 and 4000 bytes a second at 10 frames, no
  // sound, rotating after `duration` seconds.
  static corva::KeyValueMap recorderMap(int duration = 300, bool rear = true) {
    // Bitrates are in bits: 64000 / 8 = 8000 and 32000 / 8 = 4000 bytes. With rear false both rear
    // keys are left out, so the clip has one video track.
    corva::KeyValueMap m = {
        {"file-prefix", "alwa_"},       {"file-extension", "mp4"},   {"front-bitrate", "64000"},
        {"front-fps", "10"},            {"snd-card", "-1"},          {"file-duration-secs", std::to_string(duration)},
        {"event-post-recording-seconds", "20"}, {"motion-post-recording-seconds", "20"}};
    // The rear keys are added only here.
    if (rear) {
      m["rear-camera-id"] = "1";
      m["rear-bitrate"] = "32000";
    }
    return m;
  }

  // initialize and a recorder on AlwaysMovie.
  std::shared_ptr<corva::Object> recorder(const corva::KeyValueMap& map = recorderMap()) {
    // EXPECT and not ASSERT, because this helper returns a value. If initialize fails,
    // createRecorder is still called and, before initialize, returns nullptr.
    EXPECT_EQ(corva::initialize({{"plix-qsize-max", "40960"}}), 0);
    return corva::createRecorder("/mnt/extsd/AlwaysMovie", map);
  }

  // Journal lines that contain `text`.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    // Substring match over every journal line taken so far.
    for (const auto& l : corva::sim::journal())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
  static bool journaled(const std::string& text) { return !lines(text).empty(); }

  // A fresh observer for each test, held by shared_ptr as startRecording takes it.
  std::shared_ptr<Observer> obs_ = std::make_shared<Observer>();
};

}  // namespace corvatest
