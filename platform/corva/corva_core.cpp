// Journal, lifecycle, the sim thread, the control channel, RTSP states and
// the small utilities of the media platform stand-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "clock.h"
#include "corva_internal.h"
#include "devroot.h"
#include "unique_fd.h"

namespace corva {
namespace detail {

namespace {

// ---- journal state ----
std::mutex journal_mutex;  // guards the lines, the keeping flag and the file
// Every journal line in order, collected only while journal_lines_kept is set.
std::vector<std::string> journal_lines;
// The in-process copy is for tests, from their first sim::reset() on; a
// program never resets, so its journal is the file alone.
bool journal_lines_kept = false;
std::string journal_file_path;
FILE* journal_file = nullptr;

// The caller holds journal_mutex. CORVA_SIM_JOURNAL is read again for each line, so changing it
// switches files at the next line, and unsetting it closes the file. The file is opened for append
// with close-on-exec and flushed after each line.
void writeJournalLineLocked(const std::string& line) {
  if (journal_lines_kept) journal_lines.push_back(line);
  const char* env = getenv("CORVA_SIM_JOURNAL");
  std::string wanted = env != nullptr && *env != '\0' ? devroot::path(env) : std::string();
  if (wanted != journal_file_path) {
    if (journal_file != nullptr) fclose(journal_file);
    journal_file = wanted.empty() ? nullptr : fopen(wanted.c_str(), "ae");
    journal_file_path = wanted;
  }
  if (journal_file != nullptr) {
    fprintf(journal_file, "%s\n", line.c_str());
    fflush(journal_file);
  }
}

// ---- library state ----
std::mutex state_mutex;  // guards everything below
// Set by initialize, cleared by finalize and sim::reset; ready() tests it.
bool initialized = false;
Settings current;
// A multiset, so each "fail X" control line arms one failure: two such lines fail the next two
// calls of X.
std::multiset<std::string> failures;
// Handle ids start at 1; the counter is atomic, so nextHandleId needs no lock.
std::atomic<int> next_id{1};

// ---- display loop ----
std::mutex ui_mutex;  // guards ui_cleaned
std::condition_variable ui_cond;
// Set by ui::cleanup and sim::reset, cleared by initialize and ui::setup; ui::run waits for it.
bool ui_cleaned = false;

// ---- RTSP servers ----
// With CORVA_SIM_RTSP_PORT set, a started server listens on that loopback
// port and answers OPTIONS, enough for a smoke test of a client.
class RtspListener {
 public:
  // Stops in the destructor because the thread's lambda captures `this` and must not outlive it.
  ~RtspListener() { stop(); }
  bool start(int port) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Binds to the loopback address only; SO_REUSEADDR lets a restart take a port still held in
    // TIME_WAIT.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd.ok() || bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd.get(), 4) != 0)
      return false;
    // The socket is moved into the member before the thread starts, so loop() sees the listening
    // fd.
    listen_fd_ = std::move(fd);
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
    return true;
  }
  // loop and serve poll with 50 ms timeouts and check stop_ between polls, which is what lets this
  // join end; the listening socket is closed only after the join.
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    listen_fd_ = UniqueFd();
  }

 private:
  // Serves one connection at a time: a second client waits in the backlog of 4 until serve
  // returns.
  void loop() {
    while (!stop_.load()) {
      pollfd p{listen_fd_.get(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      UniqueFd client(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.ok()) serve(client.get());
    }
  }
  // Answers each request of one connection until it closes or we stop.
  void serve(int fd) {
    std::string request;
    char buf[1024];
    while (!stop_.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
      // The buffered request is capped at 16 KiB; a connection that sends more without a blank
      // line is dropped.
      if (request.size() > 16384) return;
      // Each request ends at a blank line, and several requests in one read are answered in order.
      // For example, "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n" gives the head "OPTIONS *
      // RTSP/1.0\r\nCSeq: 2" and a reply with "CSeq: 2".
      for (size_t end = request.find("\r\n\r\n"); end != std::string::npos; end = request.find("\r\n\r\n")) {
        std::string head = request.substr(0, end);
        request.erase(0, end + 4);
        std::string cseq = "0";
        // When CSeq is on the head's last line, find_first_of returns npos and substr takes the
        // rest of the head.
        if (size_t at = head.find("CSeq:"); at != std::string::npos)
          cseq = head.substr(at + 5, head.find_first_of("\r\n", at) - at - 5);
        cseq.erase(0, cseq.find_first_not_of(' '));
        // Only OPTIONS gets 200; every other method gets 501, both echoing the request's CSeq, or
        // "0" when it has none.
        std::string reply = head.rfind("OPTIONS ", 0) == 0
                                ? "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nPublic: OPTIONS\r\n\r\n"
                                : "RTSP/1.0 501 Not Implemented\r\nCSeq: " + cseq + "\r\n\r\n";
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
        if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
      }
    }
  }
  UniqueFd listen_fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `started` follows the start and stop calls whether or not a listener runs; `listener` is set
// only when the port variable is valid and the bind succeeded.
struct RtspServer {
  std::string root;
  int port = 0;
  bool started = false;
  std::shared_ptr<RtspListener> listener;
};
std::mutex rtsp_mutex;  // guards rtsp_servers, next_rtsp_id
std::map<int, RtspServer> rtsp_servers;
// Server ids count up from 0 and go back to 0 only in sim::reset.
int next_rtsp_id = 0;

// ---- control file ----
std::thread control_thread;
std::atomic<bool> control_stop{false};

SimThread sim_thread;

// Tails the file by reopening it every 20 ms and reading on from the byte offset reached so far. A
// line without its newline waits in `pending` until the newline arrives, and each full non-empty
// line goes through sim::inject.
void controlLoop(std::string path) {
  std::string pending;
  long offset = 0;
  while (!control_stop.load()) {
    FILE* fp = fopen(path.c_str(), "re");
    if (fp != nullptr) {
      if (fseek(fp, offset, SEEK_SET) == 0) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
          pending.append(buf, n);
          offset += static_cast<long>(n);
        }
      }
      fclose(fp);
    }
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty()) sim::inject(line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void startControl() {
  const char* env = getenv("CORVA_SIM_CONTROL");
  // Does nothing when the variable is unset or empty, or when the thread already runs.
  if (env == nullptr || *env == '\0' || control_thread.joinable()) return;
  control_stop = false;
  control_thread = std::thread(controlLoop, devroot::path(env));
}

void stopControl() {
  if (!control_thread.joinable()) return;
  control_stop = true;
  // A thread cannot join itself, so when called from the control thread it detaches; the loop then
  // ends at its next check of control_stop.
  if (control_thread.get_id() == std::this_thread::get_id()) {
    control_thread.detach();
    return;
  }
  control_thread.join();
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  // Splitting with >> means runs of whitespace never give empty words.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A program that leaves without finalize() (an early error return) must not
// die on running threads: they are stopped before any static goes.
void stopRtsp() {
  // Only the listener threads are joined here; the server entries stay in the map.
  std::lock_guard<std::mutex> lock(rtsp_mutex);
  for (auto& [id, server] : rtsp_servers)
    if (server.listener) server.listener->stop();
}

// Registered with std::atexit on the first initialize, so the threads are stopped whether or not
// finalize ran.
void stopAtExit() {
  stopRtsp();
  stopControl();
  sim_thread.stop();
  closeDirectPath();
}
std::once_flag at_exit_once;

bool generalControl(const std::vector<std::string>& w) {
  // "fail <call>" arms one failure for the named call; any other line returns false and is left
  // for the other modules.
  if (w[0] == "fail" && w.size() == 2) {
    std::lock_guard<std::mutex> lock(state_mutex);
    failures.insert(w[1]);
    return true;
  }
  return false;
}

}  // namespace

void vjournal(const char* fmt, va_list ap) {
  timespec ts{};
  clk::gettime(CLOCK_MONOTONIC, &ts);
  // Prefixes seconds.microseconds of the clk monotonic clock; for example, 12 s and 3,456,789 ns
  // give "12.003456 ".
  std::string line = corva::format("%lld.%06ld ", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000);
  line += corva::vformat(fmt, ap);
  // The line is built before the lock is taken, so only the write is serialized.
  std::lock_guard<std::mutex> lock(journal_mutex);
  writeJournalLineLocked(line);
}

void journal(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vjournal(fmt, ap);
  va_end(ap);
}

void misuse(const char* call, const char* why) { journal("misuse %s: %s", call, why); }

std::string mapText(const KeyValueMap& map) {
  std::vector<std::pair<std::string, std::string>> sorted(map.begin(), map.end());
  // Sorting by key, then by value, makes the text independent of the map's iteration order.
  std::sort(sorted.begin(), sorted.end());
  std::string out = "{";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ", ";
    out += sorted[i].first + "=" + sorted[i].second;
  }
  return out + "}";
}

std::string printable(const void* data, size_t size) {
  std::string out;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    // The backslash is escaped as well, so a \xNN in the output always stands for one byte; 'a',
    // '\\', 'b' gives "a\x5Cb".
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\')
      out += static_cast<char>(p[i]);
    else
      out += corva::format("\\x%02X", p[i]);
  }
  return out;
}

// From here on every line is kept in memory; the file is closed and the path cleared, so the next
// line reopens whatever CORVA_SIM_JOURNAL then names.
void journalReset() {
  std::lock_guard<std::mutex> lock(journal_mutex);
  journal_lines.clear();
  journal_lines_kept = true;
  if (journal_file != nullptr) fclose(journal_file);
  journal_file = nullptr;
  journal_file_path.clear();
}

std::vector<std::string> journalLines() {
  std::lock_guard<std::mutex> lock(journal_mutex);
  return journal_lines;
}

int nextHandleId() { return next_id.fetch_add(1); }

std::string handleText(const std::shared_ptr<Object>& object) {
  // Null and any object that is not a Handle both print as "-".
  auto h = std::dynamic_pointer_cast<Handle>(object);
  return h ? corva::format("#%d", h->id) : std::string("-");
}

bool ready(const char* call) {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    // The lock is released before misuse writes its journal line.
    if (initialized) return true;
  }
  misuse(call, "before initialize");
  return false;
}

bool injectedFailure(const char* call) {
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    // find and erase by iterator remove exactly one armed failure; the journal line is written
    // after state_mutex is released.
    auto it = failures.find(call);
    if (it == failures.end()) return false;
    failures.erase(it);
  }
  journal("%s failed on request", call);
  return true;
}

Settings settings() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return current;
}

void setSettingsSink(sim::Sink sink) {
  std::lock_guard<std::mutex> lock(state_mutex);
  current.sink = sink;
}

// ---- SimThread ----

SimThread& simThread() { return sim_thread; }

// Milliseconds since start() on the real monotonic clock; the caller holds mutex_.
int64_t SimThread::realNowLocked() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  return (us - real_start_us_) / 1000;
}

void SimThread::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second start while the thread runs changes nothing.
  if (thread_.joinable()) return;
  // The fake-clock choice is sampled only here, so a later switch of clk takes effect at the next
  // start; the queue and both times restart at 0.
  fake_ = clk::is_fake();
  stop_ = false;
  tasks_.clear();
  now_ms_ = 0;
  target_ms_ = 0;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  real_start_us_ = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  finished_ = false;
  thread_ = std::thread([this] { loop(); });
  id_ = thread_.get_id();
}

void SimThread::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    tasks_.clear();
    // Queued tasks are dropped without running, and the thread is moved out under the lock so the
    // join happens without mutex_, which loop needs to finish.
    t = std::move(thread_);
  }
  cond_.notify_all();
  step_cond_.notify_all();
  if (t.joinable()) {
    // Called from the sim thread itself, it detaches, since a thread cannot join itself.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  // Set after the join, so run() sees finished_ only when no thread can take a task any more.
  finished_ = true;
}

bool SimThread::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.joinable() && !stop_;
}

bool SimThread::onThread() const { return std::this_thread::get_id() == id_; }

int64_t SimThread::nowMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fake_ ? now_ms_ : realNowLocked();
}

void SimThread::post(int64_t delay_ms, std::function<void()> fn, bool late) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Posts are dropped silently when the thread is stopped or was never started.
    if (stop_ || !thread_.joinable()) return;
    int64_t now = fake_ ? now_ms_ : realNowLocked();
    // Negative delays count as 0. The key orders tasks by due time, then non-late before late,
    // then by posting order through seq_.
    tasks_.emplace(std::make_tuple(now + std::max<int64_t>(delay_ms, 0), late, seq_++), std::move(fn));
  }
  cond_.notify_all();
}

void SimThread::run(const std::function<void()>& fn) {
  // On the sim thread fn runs inline, since waiting for itself would never end; with no thread
  // running it also runs inline.
  if (onThread() || !running()) {
    fn();
    return;
  }
  std::mutex done_mutex;  // guards taken and done
  std::condition_variable done_cond;
  bool taken = false, done = false;
  // The task captures this frame's locals by reference, so run must not return while the task
  // could still run; it returns only once done is set, or after the stop check below.
  post(0, [&] {
    {
      std::lock_guard<std::mutex> lock(done_mutex);
      taken = true;
    }
    fn();
    std::lock_guard<std::mutex> lock(done_mutex);
    done = true;
    done_cond.notify_all();
  });
  std::unique_lock<std::mutex> lock(done_mutex);
  while (!done) {
    if (done_cond.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
    // A stop drops queued tasks: one never taken is run here instead.
    if (!taken && finished_.load()) {
      lock.unlock();
      fn();
      return;
    }
  }
}

bool SimThread::settledLocked() const {
  // Settled when the clock has reached the target, no queued task falls due by the target, and no
  // task is running.
  bool due = !tasks_.empty() && std::get<0>(tasks_.begin()->first) <= target_ms_;
  return now_ms_ >= target_ms_ && !due && !busy_;
}

void SimThread::step(int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Only with the fake clock, a running thread and a caller other than the sim thread, which would
  // otherwise wait for itself.
  if (!fake_ || !thread_.joinable() || onThread()) return;
  // For example, with now at 100, step(50) runs tasks due at 120 and 150 with now_ms_ set to each
  // due time in turn, moves the clock to 150, and only then returns.
  target_ms_ = now_ms_ + std::max<int64_t>(ms, 0);
  cond_.notify_all();
  step_cond_.wait(lock, [&] { return stop_ || settledLocked(); });
}

void SimThread::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    int64_t now = fake_ ? now_ms_ : realNowLocked();
    auto first = tasks_.begin();
    // In fake mode, tasks due up to the step target (or the current time if that is later) may
    // run; in real mode, those due by now.
    int64_t limit = fake_ ? std::max(target_ms_, now_ms_) : now;
    if (first != tasks_.end() && std::get<0>(first->first) <= limit) {
      if (fake_ && std::get<0>(first->first) > now_ms_) {
        // The fake clock jumps to the task's due time before the task runs, so the task reads its
        // own due time as now.
        clk::fake_advance_us(static_cast<uint64_t>(std::get<0>(first->first) - now_ms_) * 1000);
        now_ms_ = std::get<0>(first->first);
      }
      std::function<void()> fn = std::move(first->second);
      tasks_.erase(first);
      busy_ = true;
      // The mutex is released while the task runs so it can post, and busy_ keeps step from
      // counting as settled meanwhile.
      lock.unlock();
      fn();
      lock.lock();
      busy_ = false;
      continue;
    }
    if (fake_) {
      if (target_ms_ > now_ms_) {
        clk::fake_advance_us(static_cast<uint64_t>(target_ms_ - now_ms_) * 1000);
        now_ms_ = target_ms_;
      }
      step_cond_.notify_all();
      // Waits for a post, a step or stop, after telling any step waiter that nothing more is due.
      cond_.wait(lock);
    } else if (first == tasks_.end()) {
      cond_.wait_for(lock, std::chrono::milliseconds(200));
    } else {
      // In real time it sleeps until the first task is due or a post wakes it.
      cond_.wait_for(lock, std::chrono::milliseconds(std::get<0>(first->first) - now));
    }
  }
  // Wakes any step still waiting once the loop ends on stop.
  step_cond_.notify_all();
}

}  // namespace detail

using namespace detail;

int initialize(const KeyValueMap& map) {
  // The call is journaled before any check, so even a repeated or failing call leaves its line.
  journal("initialize %s", mapText(map).c_str());
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (initialized) {
      // Already up: a second call changes nothing.
      return 0;
    }
  }
  // An injected failure leaves the library uninitialized.
  if (injectedFailure("initialize")) return -1;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    initialized = true;
    current.init_map = map;
    // CORVA_SIM_TIME_SCALE is taken only when it parses above 0; an unknown CORVA_SIM_SINK value
    // leaves the sink unchanged.
    if (const char* s = getenv("CORVA_SIM_TIME_SCALE"); s != nullptr && atof(s) > 0) current.time_scale = atof(s);
    if (const char* s = getenv("CORVA_SIM_SINK"); s != nullptr) {
      if (strcmp(s, "file") == 0) current.sink = sim::Sink::kFile;
      if (strcmp(s, "direct") == 0) current.sink = sim::Sink::kDirect;
    }
  }
  {
    std::lock_guard<std::mutex> lock(ui_mutex);
    ui_cleaned = false;
  }
  // call_once registers stopAtExit once per process, however often initialize and finalize
  // alternate.
  std::call_once(at_exit_once, [] { std::atexit(stopAtExit); });
  sim_thread.start();
  startControl();
  tuneCardDaemon(map);
  return 0;
}

int finalize() {
  journal("finalize");
  if (!ready("finalize") || injectedFailure("finalize")) return -1;
  // Recordings are stopped while the sim thread still runs, and initialized is cleared only at the
  // end, after every thread has stopped.
  stopAllRecordings();
  closeDirectPath();
  stopControl();
  stopRtsp();
  sim_thread.stop();
  std::lock_guard<std::mutex> lock(state_mutex);
  initialized = false;
  return 0;
}

int configCameras(const KeyValueMap& map) {
  journal("configCameras %s", mapText(map).c_str());
  if (!ready("configCameras") || injectedFailure("configCameras")) return -1;
  return 0;
}

int createRtspServer(const std::string& root, int port) {
  journal("createRtspServer root=%s port=%d", root.c_str(), port);
  if (!ready("createRtspServer") || injectedFailure("createRtspServer")) return -1;
  std::lock_guard<std::mutex> lock(rtsp_mutex);
  // The new id is returned; the server listens only after startRtspServer.
  int id = next_rtsp_id++;
  rtsp_servers[id] = {root, port, false, nullptr};
  return id;
}

namespace {
// `want` is 1 to start, 0 to stop and -1 to destroy; stop and destroy join any listener thread
// first.
int rtspSet(const char* call, int id, int want) {
  journal("%s id=%d", call, id);
  if (!ready(call) || injectedFailure(call)) return -1;
  std::lock_guard<std::mutex> lock(rtsp_mutex);
  auto it = rtsp_servers.find(id);
  if (it == rtsp_servers.end()) {
    misuse(call, "no such server");
    return -1;
  }
  if (want <= 0 && it->second.listener) {
    it->second.listener->stop();
    it->second.listener.reset();
  }
  if (want < 0) {
    rtsp_servers.erase(it);
    return 0;
  }
  it->second.started = want != 0;
  const char* port = getenv("CORVA_SIM_RTSP_PORT");
  // A listener is made only when the port variable is a positive number and none runs yet; a
  // failed bind is journaled, but the call still returns 0.
  if (want > 0 && port != nullptr && atoi(port) > 0 && !it->second.listener) {
    auto listener = std::make_shared<RtspListener>();
    bool ok = listener->start(atoi(port));
    journal("rtsp listener on 127.0.0.1:%d %s", atoi(port), ok ? "started" : "failed");
    if (ok) it->second.listener = listener;
  }
  return 0;
}
}  // namespace

int startRtspServer(int id) { return rtspSet("startRtspServer", id, 1); }
int stopRtspServer(int id) { return rtspSet("stopRtspServer", id, 0); }
int destroyRtspServer(int id) { return rtspSet("destroyRtspServer", id, -1); }

const char* mediaReportReasonString(media_report_reason_t reason) {
  switch (reason) {
    case MEDIA_REPORT_NONE:
      return "none";
    case MEDIA_REPORT_END_OF_STREAM:
      return "end of stream";
    case MEDIA_REPORT_STOPPED_BY_USER:
      return "stopped by user";
    case MEDIA_REPORT_OPEN_FAILED:
      return "open failed";
    case MEDIA_REPORT_DECODE_ERROR:
      return "decode error";
    case MEDIA_REPORT_FILE_CREATE_FAILED:
      return "file create failed";
    case MEDIA_REPORT_FILE_WRITE_FAILED:
      return "file write failed";
    case MEDIA_REPORT_FILE_CONNECTION_LOST:
      return "file connection lost";
    case MEDIA_REPORT_WAIT_TIMEOUT:
      return "media wait timeout";
  }
  return "unknown";
}

// The process's CPU time over the wall time since the previous call, in percent; the first call
// returns 0. For example, 50 ms of CPU over 100 ms gives 50, and several busy threads can exceed
// 100.
double getCPUUsage() {
  static std::mutex mutex;  // guards the previous sample
  static int64_t last_cpu_us = 0, last_wall_us = 0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  int64_t cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t wall = ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
  std::lock_guard<std::mutex> lock(mutex);
  double usage = 0;
  if (last_wall_us != 0 && wall > last_wall_us)
    usage = 100.0 * static_cast<double>(cpu - last_cpu_us) / static_cast<double>(wall - last_wall_us);
  last_cpu_us = cpu;
  last_wall_us = wall;
  return usage;
}

namespace ui {

int setup(const KeyValueMap& map) {
  journal("ui::setup %s", mapText(map).c_str());
  if (!ready("setup") || injectedFailure("setup")) return -1;
  std::lock_guard<std::mutex> lock(ui_mutex);
  ui_cleaned = false;
  return 0;
}

int run() {
  journal("ui::run");
  if (!ready("run") || injectedFailure("run")) return -1;
  std::unique_lock<std::mutex> lock(ui_mutex);
  // Blocks until ui::cleanup or sim::reset sets ui_cleaned.
  ui_cond.wait(lock, [] { return ui_cleaned; });
  return 0;
}

int cleanup() {
  // With no ready() check, cleanup releases waiters even when the library is not initialized.
  journal("ui::cleanup");
  {
    std::lock_guard<std::mutex> lock(ui_mutex);
    ui_cleaned = true;
  }
  ui_cond.notify_all();
  return 0;
}

}  // namespace ui

namespace sim {

int inject(const std::string& line) {
  detail::journal("control %s", line.c_str());
  std::vector<std::string> w = words(line);
  if (w.empty()) return -1;
  // The first module that accepts the line wins, tried in the order general, recorder, ui, tools.
  if (generalControl(w) || recorderControl(w) || uiControl(w) || toolsControl(w)) return 0;
  detail::journal("control line not understood: %s", line.c_str());
  return -1;
}

void step(int64_t ms) { sim_thread.step(ms); }

std::vector<std::string> journal() { return journalLines(); }

void setSink(Sink sink) { setSettingsSink(sink); }

void setDirectTimeoutMs(int ms) {
  std::lock_guard<std::mutex> lock(state_mutex);
  current.direct_timeout_ms = ms;
}

void setTimeScale(double scale) {
  std::lock_guard<std::mutex> lock(state_mutex);
  if (scale > 0) current.time_scale = scale;
}

void reset() {
  // Threads are stopped before the state they read is cleared.
  stopControl();
  sim_thread.stop();
  closeDirectPath();
  resetRecorders();
  resetUi();
  resetTools();
  stopRtsp();
  {
    std::lock_guard<std::mutex> lock(rtsp_mutex);
    rtsp_servers.clear();
    next_rtsp_id = 0;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    initialized = false;
    current = Settings();
    failures.clear();
  }
  {
    std::lock_guard<std::mutex> lock(ui_mutex);
    // Setting ui_cleaned releases any ui::run still waiting.
    ui_cleaned = true;
  }
  ui_cond.notify_all();
  // The journal is reset last, after every other part has been reset.
  journalReset();
}

}  // namespace sim

}  // namespace corva
