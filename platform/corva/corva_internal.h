// Inner parts of the media platform stand-in: handles, the journal, the sim
// thread that runs every callback, and the clip sinks.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "corva.h"
#include "corva_sim.h"

namespace directclient {
class Client;
struct Response;
}  // namespace directclient

namespace corva::detail {

// ---- journal ----
void journal(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void vjournal(const char* fmt, va_list ap);
// A journal line for misuse; the callers then fail.
void misuse(const char* call, const char* why);
// Sorted "{a=1, b=2}".
std::string mapText(const KeyValueMap& map);
// Printable form of bytes: printable ASCII as is, others as \xNN.
std::string printable(const void* data, size_t size);
// Forgets the kept lines and keeps every later one in memory.
void journalReset();
std::vector<std::string> journalLines();

// ---- handles ----
struct Handle : Object {
  Handle(int id_, const char* kind_) : id(id_), kind(kind_) {}
  const int id;
  const char* const kind;
  std::atomic<bool> destroyed{false};
};
int nextHandleId();
// "#id", or "-" for null.
std::string handleText(const std::shared_ptr<Object>& object);
// The handle as type T, or null with a misuse line (null handle, wrong
// kind, destroyed).
template <class T>
std::shared_ptr<T> as(const char* call, const std::shared_ptr<Object>& object) {
  if (!object) {
    misuse(call, "null handle");
    return nullptr;
  }
  auto typed = std::dynamic_pointer_cast<T>(object);
  if (!typed) {
    misuse(call, "handle of another kind");
    return nullptr;
  }
  if (typed->destroyed.load()) {
    misuse(call, "destroyed handle");
    return nullptr;
  }
  return typed;
}

// ---- the library's state ----
// True after initialize(); otherwise a misuse line for `call`.
bool ready(const char* call);
// True when a control line asked this call to fail (taken once; journaled).
bool injectedFailure(const char* call);

struct Settings {
  double time_scale = 1.0;
  sim::Sink sink = sim::Sink::kAuto;
  int direct_timeout_ms = 3000;
  KeyValueMap init_map;
};
Settings settings();
void setSettingsSink(sim::Sink sink);

// ---- the sim thread ----
// Every callback runs on it. With the real clock it keeps real time; under
// clk::fake its time moves only with sim::step().
class SimThread {
 public:
  void start();
  void stop();
  bool running();
  bool onThread() const;
  // Runs fn on the sim thread `delay_ms` of sim time from now. A late task
  // runs after the ordinary ones that fall due at the same time (a clip
  // ends after the second of media that ends with it is written).
  void post(int64_t delay_ms, std::function<void()> fn, bool late = false);
  // Runs fn on the sim thread now and waits for it (inline on the thread
  // itself, or when the thread does not run).
  void run(const std::function<void()>& fn);
  void step(int64_t ms);
  int64_t nowMs();

 private:
  void loop();
  int64_t realNowLocked() const;
  // Fake clock: nothing left to run up to the step's target.
  bool settledLocked() const;

  std::mutex mutex_;  // guards everything below
  std::condition_variable cond_;
  std::condition_variable step_cond_;
  // Keyed by (due time, late, order of posting).
  std::multimap<std::tuple<int64_t, bool, uint64_t>, std::function<void()>> tasks_;
  uint64_t seq_ = 0;
  int64_t now_ms_ = 0;
  int64_t target_ms_ = 0;  // fake clock: run until here
  bool fake_ = false;
  bool stop_ = false;
  bool busy_ = false;  // a task runs
  int64_t real_start_us_ = 0;
  std::thread thread_;
  std::thread::id id_;
  std::atomic<bool> finished_{true};  // the thread has ended (or never ran)
};
SimThread& simThread();

// ---- sinks ----
// Where a clip's bytes go: a plain file, or the card daemon's direct path.
class ClipSink {
 public:
  virtual ~ClipSink() = default;
  // 0, or a negative errno.
  virtual int create(const std::string& device_path) = 0;
  // The media header at offset 0; the first one also secures the clip.
  virtual int writeHeader(const uint8_t* data, size_t size, bool first) = 0;
  // Media data, appended in order.
  virtual int append(const uint8_t* data, size_t size) = 0;
  virtual int close() = 0;
  // A failure reported later (a failed write, a lost connection).
  virtual media_report_reason_t failure() const { return MEDIA_REPORT_NONE; }
};
// `event` puts the clip's requests on the event queue.
std::unique_ptr<ClipSink> makeSink(const std::string& device_path, const KeyValueMap& recorder_map, bool event);
// Sends the tuning values of the initialize map to a plix.fuse mount.
void tuneCardDaemon(const KeyValueMap& map);
// A raw card write (file number of the whole card) over the direct path:
// the daemon's result with its duration in `value`, or
// directclient::kNoAnswer when no daemon took the connection within
// `connect_ms` or the answer did not come within `answer_ms`.
int32_t directRawWrite(int64_t offset, const void* data, size_t size, int connect_ms, int answer_ms,
                       uint64_t* value);
// Drops the direct-path connection (finalize, reset).
void closeDirectPath();

// ---- modules ----
// Control lines that concern recorders, previews and players.
bool recorderControl(const std::vector<std::string>& words);
bool uiControl(const std::vector<std::string>& words);
// Control lines of what only the test tools call (raw disk writes).
bool toolsControl(const std::vector<std::string>& words);
void resetTools();
void resetRecorders();
void resetUi();
void stopAllRecordings();

}  // namespace corva::detail
