// What only the test tools call: the file encoder and raw card writes.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "clock.h"
#include "corva_internal.h"
#include "devroot.h"
#include "direct_client.h"
#include "unique_fd.h"

namespace corva {
namespace detail {

namespace {

// Without an answering daemon a raw write gives up after this, so a caller
// writing in a loop never spins.
constexpr int kRawConnectMs = 1000;
// Backs the calls made only by test tools. One part is a file-encoder handle that counts the whole
// frames in its input and keeps an encoding flag. The other is fs::plixDiskWrite, which sends a
// raw card write through directRawWrite and reports how long it took. toolsControl can queue
// durations that the next raw writes return at once without a daemon, and resetTools empties that
// queue.
constexpr int64_t kRawNoAnswerWaitUs = 1000000;
// A daemon that took the connection may be slow on a slow card.
constexpr int kRawAnswerMs = 10000;

// Handle for one input file. frames is fixed at creation from the file size; encoding is the only
// state that start and stop change.
struct FileEncoder : Handle {
  FileEncoder(std::string path_, KeyValueMap map_, int64_t frames_)
      : Handle(nextHandleId(), "file encoder"), path(std::move(path_)), map(std::move(map_)), frames(frames_) {}
  const std::string path;
  const KeyValueMap map;
  const int64_t frames;  // whole frames in the input
  std::atomic<bool> encoding{false};
};

std::mutex tools_mutex;  // guards disk_durations
// Durations the next raw writes answer with, without a daemon.
std::deque<int64_t> disk_durations;

// Monotonic microseconds, so the no-answer wait is not affected by wall-clock changes.
int64_t monoUs() {
  timespec t{};
  clk::gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// A missing key gives 0, and so does non-numeric text.
int64_t intKey(const KeyValueMap& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? 0 : strtoll(it->second.c_str(), nullptr, 10);
}

// The injected-failure check runs only once the object is a FileEncoder, so a wrong object is
// reported through as() rather than as an injected failure.
std::shared_ptr<FileEncoder> encoderFor(const char* call, const std::shared_ptr<Object>& object) {
  if (!ready(call)) return nullptr;
  auto e = as<FileEncoder>(call, object);
  if (e && injectedFailure(call)) return nullptr;
  return e;
}

}  // namespace

// Accepts "disk durations a,b,c", where each item must be a non-negative decimal with nothing
// after it. "100,250" queues 100 then 250. "5,,6", a trailing comma or "-1" rejects the whole
// command and leaves the queue as it was. A valid list replaces the queue rather than extending
// it.
bool toolsControl(const std::vector<std::string>& w) {
  if (w[0] == "disk" && w.size() == 3 && w[1] == "durations") {
    std::deque<int64_t> list;
    const std::string& text = w[2];
    // The <= makes the text after the last comma an item too, so an empty text or a trailing comma
    // produces an empty item.
    for (size_t at = 0; at <= text.size();) {
      size_t comma = std::min(text.find(',', at), text.size());
      std::string item = text.substr(at, comma - at);
      char* end = nullptr;
      long long v = strtoll(item.c_str(), &end, 10);
      if (item.empty() || *end != '\0' || v < 0) return false;
      list.push_back(v);
      at = comma + 1;
    }
    std::lock_guard<std::mutex> lock(tools_mutex);
    disk_durations = std::move(list);
    return true;
  }
  return false;
}

void resetTools() {
  std::lock_guard<std::mutex> lock(tools_mutex);
  disk_durations.clear();
}

}  // namespace detail

using namespace detail;

std::shared_ptr<Object> createFileEncoder(const std::string& path, const KeyValueMap& map) {
  journal("createFileEncoder path=%s map=%s", path.c_str(), mapText(map).c_str());
  if (!ready("createFileEncoder") || injectedFailure("createFileEncoder")) return nullptr;
  UniqueFd fd(::open(devroot::path(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    journal("createFileEncoder refused: cannot read %s", path.c_str());
    return nullptr;
  }
  // One frame is width*height*3/2 bytes: 640x480 gives 460800, so a 1000000-byte file holds 2
  // whole frames. Missing size keys give 0 frames.
  int64_t frame = intKey(map, "in-width") * intKey(map, "in-height") * 3 / 2;
  int64_t frames = frame > 0 ? st.st_size / frame : 0;
  auto e = std::make_shared<FileEncoder>(path, map, frames);
  journal("createFileEncoder -> #%d", e->id);
  return e;
}

int startFileEncoding(const std::shared_ptr<Object>& encoder) {
  journal("startFileEncoding %s", handleText(encoder).c_str());
  auto e = encoderFor("startFileEncoding", encoder);
  // The exchange makes a second start fail while encoding is already set.
  if (!e || e->encoding.exchange(true)) return -1;
  return 0;
}

int stopFileEncoding(const std::shared_ptr<Object>& encoder) {
  auto e = encoderFor("stopFileEncoding", encoder);
  // A stop without a running encoding returns -1.
  if (!e || !e->encoding.exchange(false)) {
    journal("stopFileEncoding %s -> not encoding", handleText(encoder).c_str());
    return -1;
  }
  journal("stopFileEncoding %s frames=%lld", handleText(encoder).c_str(), static_cast<long long>(e->frames));
  return 0;
}

int destroyFileEncoder(const std::shared_ptr<Object>& encoder) {
  journal("destroyFileEncoder %s", handleText(encoder).c_str());
  auto e = encoderFor("destroyFileEncoder", encoder);
  if (!e) return -1;
  // Only marks the handle destroyed; nothing is released here.
  e->destroyed = true;
  return 0;
}

namespace fs {

// Returns size, the daemon's count or -1. *duration gets the next queued duration, the daemon's
// answer value, or the measured wait when no answer came.
int plixDiskWrite(int64_t offset, const void* buffer, size_t size, int flags, int64_t* duration) {
  journal("fs::plixDiskWrite offset=%lld size=%zu flags=%d", static_cast<long long>(offset), size, flags);
  if (!ready("plixDiskWrite") || injectedFailure("plixDiskWrite")) return -1;
  {
    std::lock_guard<std::mutex> lock(tools_mutex);
    // A queued duration answers at once with the full size, without a connection.
    if (!disk_durations.empty()) {
      *duration = disk_durations.front();
      disk_durations.pop_front();
      journal("fs::plixDiskWrite -> %zu (set duration %lld)", size, static_cast<long long>(*duration));
      return static_cast<int>(size);
    }
  }
  int64_t t0 = monoUs();
  uint64_t value = 0;
  int32_t r = directRawWrite(offset, buffer, size, kRawConnectMs, kRawAnswerMs, &value);
  if (r == directclient::kNoAnswer) {
    int64_t waited = monoUs() - t0;
    // Pads a quick no-answer up to kRawNoAnswerWaitUs so a write loop cannot spin: a failure after
    // 200000 us sleeps 800000 more.
    if (waited < kRawNoAnswerWaitUs) clk::sleep_us(static_cast<uint64_t>(kRawNoAnswerWaitUs - waited));
    *duration = monoUs() - t0;
    journal("fs::plixDiskWrite -> no answer after %lld us", static_cast<long long>(*duration));
    return -1;
  }
  *duration = static_cast<int64_t>(value);
  journal("fs::plixDiskWrite -> %d duration=%llu", r, static_cast<unsigned long long>(value));
  // A negative daemon result becomes -1.
  return r < 0 ? -1 : r;
}

}  // namespace fs
}  // namespace corva
