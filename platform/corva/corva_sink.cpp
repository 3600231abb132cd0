// Clip sinks of the media platform stand-in: plain files, or the card
// daemon's direct path when the clip lies on a plix.fuse mount. Also the
// daemon tuning of initialize().
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "corva_internal.h"
#include "devroot.h"
#include "direct_client.h"
#include "plix_ioctl.h"
#include "unique_fd.h"

namespace corva::detail {

namespace {

// Chooses and drives the sink that one clip is written through. makeSink picks either a FileSink,
// which pwrites the mapped file and syncs it on close, or a DirectSink, which streams the clip
// over one process-wide DirectLink to the card daemon. Both keep the first kClipHeaderSize bytes
// for the header: appended data goes after them, and writeHeader fills them at offset 0. The
// link's reader thread sends unanswered failures and a lost connection to the attached sinks, and
// each sink keeps the first reason for failure(). tuneCardDaemon passes init settings as ioctls on
// a plix.fuse mount.
constexpr uint32_t kDefaultChunkSize = 131072;
// Lower bound for the send timeout and for the on-card close wait. A shorter caller timeout still
// bounds the connect itself.
constexpr int kSendTimeoutMs = 10000;

// The plix.fuse mount that holds the mapped path, or "".
std::string plixMountOf(const std::string& mapped) {
  // A path matches a mount when it equals the mount dir or continues it after a slash, so
  // /m/a.clip matches /m but /mx/a.clip does not. The first match in readMounts order wins, and an
  // unreadable mount table means no mount.
  std::vector<MountEntry> mounts;
  if (!readMounts(&mounts)) return "";
  for (const MountEntry& m : mounts) {
    if (m.device.find("plix.fuse") == std::string::npos) continue;
    if (mapped == m.dir || mapped.rfind(m.dir + "/", 0) == 0) return m.dir;
  }
  return "";
}

// Returns the first plix.fuse mount in table order, or "" when there is none or the table cannot
// be read. It is used only as the target of the tuning ioctls.
std::string anyPlixMount() {
  std::vector<MountEntry> mounts;
  if (!readMounts(&mounts)) return "";
  for (const MountEntry& m : mounts)
    if (m.device.find("plix.fuse") != std::string::npos) return m.dir;
  return "";
}

// A missing or empty value gives the fallback. Any other text goes through atoi, so a non-numeric
// value reads as 0, not as the fallback.
int intValue(const KeyValueMap& map, const char* key, int fallback) {
  auto it = map.find(key);
  return it == map.end() || it->second.empty() ? fallback : atoi(it->second.c_str());
}

// Writes the clip to the ordinary file that the device path maps to. Data goes after the reserved
// header area, and each header overwrites the start of the file.
class FileSink : public ClipSink {
 public:
  int create(const std::string& device_path) override {
    // O_TRUNC empties an existing clip, so a reused path starts at length zero. On failure, open's
    // errno is returned negated.
    fd_ = UniqueFd(::open(devroot::path(device_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return fd_.ok() ? 0 : -errno;
  }
  int writeHeader(const uint8_t* data, size_t size, bool /*first*/) override { return writeAt(0, data, size); }
  int append(const uint8_t* data, size_t size) override {
    // The offset moves only when every byte was written.
    int r = writeAt(offset_, data, size);
    if (r == 0) offset_ += static_cast<int64_t>(size);
    return r;
  }
  int close() override {
    if (!fd_.ok()) return 0;
    // On a card mount the release that rewrites the record runs after
    // close() returns: the sync puts data, chain and record on the card
    // before the clip counts as closed.
    int r = fsync(fd_.get()) == 0 || errno == EINVAL ? 0 : -errno;
    // An fsync EINVAL counts as success. The descriptor is released whatever the sync returned, so
    // a second close() returns 0.
    fd_ = UniqueFd();
    return r;
  }

 private:
  // Loops because pwrite may write fewer bytes than asked. EINTR retries, and a zero-byte write
  // becomes -EIO so the loop cannot stall.
  int writeAt(int64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
      ssize_t w = pwrite(fd_.get(), data, size, offset);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? -errno : -EIO;
      data += w;
      size -= static_cast<size_t>(w);
      offset += w;
    }
    return 0;
  }
  UniqueFd fd_;
  // Appends start past the header area that writeHeader fills.
  int64_t offset_ = static_cast<int64_t>(sim::kClipHeaderSize);
};

class DirectSink;

// The one connection of the process to the direct path. Responses nobody
// waits for are op 4 failures: they go to the sink of that file number.
class DirectLink {
 public:
  // Stops the reader first, because its callbacks capture this and use client_ and sinks_.
  ~DirectLink() {
    client_.stopReader();
  }
  bool connect(int timeout_ms) {
    // A daemon that holds writes back (its queue is full) is waited for
    // longer than one that does not answer at all.
    client_.setSendTimeout(std::max(timeout_ms, kSendTimeoutMs));
    // The reader starts only after a successful connect. A false from either step makes directLink
    // throw this link away.
    if (!client_.connect(timeout_ms)) return false;
    return client_.startReader([this](const directclient::Response& r) { unclaimed(r); },
                               [this] { lostConnection(); });
  }
  bool lost() const { return client_.lost(); }
  directclient::Client& client() { return client_; }
  // Registers the sink under the daemon's file number so that failure answers for that number
  // reach it. Attaching the same number again replaces the entry.
  void attach(uint32_t fd, DirectSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_[fd] = sink;
  }
  void detach(uint32_t fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(fd);
  }

 private:
  void unclaimed(const directclient::Response& r);
  void lostConnection();

  directclient::Client client_;
  std::mutex mutex_;  // guards sinks_
  std::map<uint32_t, DirectSink*> sinks_;
};

std::mutex link_mutex;  // guards link
// Shared by every DirectSink and by directRawWrite. Sinks hold their own shared_ptr, so a
// reconnect or closeDirectPath replaces only this one, and an old link lives until its last sink
// lets go.
std::shared_ptr<DirectLink> link;

// Reuses the current link while it is not lost; otherwise it drops it and connects a fresh one.
// Holding link_mutex for the whole step keeps concurrent callers from opening two links. After a
// failure link stays empty, so the next call tries again.
std::shared_ptr<DirectLink> directLink(int timeout_ms) {
  std::lock_guard<std::mutex> lock(link_mutex);
  if (link && !link->lost()) return link;
  if (link) journal("direct reconnect");
  link.reset();
  auto fresh = std::make_shared<DirectLink>();
  if (!fresh->connect(timeout_ms)) {
    journal("direct connect failed: the direct path does not answer");
    return nullptr;
  }
  link = fresh;
  return link;
}

// Sends a clip to the card daemon by file number. create opens the file remotely, append batches
// bytes into chunk_-sized writes, writeHeader sends the header at offset 0, and close flushes the
// tail, closes remotely and waits for proof that the clip is on the card.
class DirectSink : public ClipSink {
 public:
  DirectSink(bool event, uint32_t chunk, uint32_t create_flags)
      : event_(event), chunk_(chunk == 0 ? kDefaultChunkSize : chunk), create_flags_(create_flags) {}
  // Closing here also detaches the sink from the link, so the reader no longer reaches it after
  // destruction of an open sink.
  ~DirectSink() override { DirectSink::close(); }

  int create(const std::string& device_path) override {
    int timeout = settings().direct_timeout_ms;
    link_ = directLink(timeout);
    // Without a link nothing was sent, so the create counts as a timeout.
    if (!link_) return -ETIMEDOUT;
    int32_t r = link_->client().createFile(device_path, create_flags_, nullptr, timeout);
    // A create with no answer may still be answered later; DirectLink::unclaimed then closes the
    // file it opened.
    if (r == directclient::kNoAnswer) {
      journal("direct create %s flags=0x%x -> no answer", device_path.c_str(), create_flags_);
      link_.reset();
      return -ETIMEDOUT;
    }
    journal("direct create %s flags=0x%x -> %d", device_path.c_str(), create_flags_, r);
    if (r < 0) {
      link_.reset();
      return r;
    }
    // A non-negative result is the daemon's file number for this clip; from here on, failure
    // answers for it reach fail().
    fd_ = static_cast<uint32_t>(r);
    link_->attach(fd_, this);
    open_ = true;
    return 0;
  }

  int writeHeader(const uint8_t* data, size_t size, bool first) override {
    // The final header follows every data byte of the clip.
    if (!first) {
      int r = flush();
      if (r != 0) return r;
    }
    // Only the first header carries kDirectWriteSecure; later headers carry only MHDR.
    uint32_t flags = plix::kWriteFlagMHDR | (first ? plix::kDirectWriteSecure : 0u);
    return send(0, data, size, flags);
  }

  // Sends whatever append held back, at the current offset. The offset advances and the buffer
  // empties even when the send fails, so those bytes are not sent again.
  int flush() {
    if (pending_.empty()) return 0;
    int r = send(offset_, pending_.data(), pending_.size(), 0);
    offset_ += static_cast<int64_t>(pending_.size());
    pending_.clear();
    return r;
  }

  int append(const uint8_t* data, size_t size) override {
    // Whole chunks go out at once; the rest waits for more data or the close.
    pending_.insert(pending_.end(), data, data + size);
    // Example with chunk_ 131072: 300000 pending bytes go out as two chunks at offset_ and
    // offset_+131072, and 37856 bytes stay for the next append or flush.
    size_t at = 0;
    while (pending_.size() - at >= chunk_) {
      int r = send(offset_, pending_.data() + at, chunk_, 0);
      if (r != 0) return r;
      offset_ += chunk_;
      at += chunk_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return 0;
  }

  int close() override {
    if (!open_) return 0;
    // The tail goes out before the close so it is queued ahead of it. When the close goes through,
    // flush's result is what close returns.
    int r = flush();
    uint32_t flags = event_ ? plix::kDirectFlagEventQueue : 0u;
    // With event_ the close goes on the event queue, the same queue send uses for this sink's
    // writes.
    bool sent = link_->client().close(fd_, flags);
    journal("direct close fd=%u flags=0x%x%s", fd_, flags, sent ? "" : " -> not sent");
    if (sent) sent = closedOnCard();
    // Detaching happens whatever the outcome, so no later failure answer reaches this sink.
    link_->detach(fd_);
    open_ = false;
    link_.reset();
    // Returns -EPIPE when the close could not be sent or the on-card check got no answer.
    return sent ? r : -EPIPE;
  }

  // A close has no answer of its own. An empty raw write queued behind it
  // on the same list is answered only after the worker ran the close, so
  // its answer says the clip's data, header, record and chain are on the
  // card.
  bool closedOnCard() {
    plix::PLIXDirectHeader h;
    h.op = event_ ? plix::kDirectOpWriteEvent : plix::kDirectOpWrite;
    h.fd = plix::kDirectRawDiskFd;
    h.flags = plix::directWriteFlagsWord(plix::kDirectWriteDispatchNow, 0);
    directclient::Response answer;
    // Waits at least kSendTimeoutMs even when direct_timeout_ms is shorter. Only a missing answer
    // counts as failure; any result value is accepted.
    int32_t r = link_->client().call(h, nullptr, 0, &answer, std::max(settings().direct_timeout_ms, kSendTimeoutMs));
    journal("direct close fd=%u on card -> %s", fd_, r == directclient::kNoAnswer ? "no answer" : "done");
    return r != directclient::kNoAnswer;
  }

  media_report_reason_t failure() const override { return failure_.load(); }
  // Keeps the first reason: the compare_exchange succeeds only while failure_ is still NONE, so a
  // later connection loss does not hide an earlier write failure.
  void fail(media_report_reason_t reason) {
    media_report_reason_t none = MEDIA_REPORT_NONE;
    failure_.compare_exchange_strong(none, reason);
  }

  int send(int64_t offset, const uint8_t* data, size_t size, uint32_t write_flags) {
    // Returns -EBADF before create succeeded and after close.
    if (!open_) return -EBADF;
    bool sent = link_->client().write(fd_, offset, data, size, write_flags, 0, event_);
    journal("direct write fd=%u off=%lld len=%zu flags=0x%x queue=%s%s", fd_, static_cast<long long>(offset), size,
            write_flags, event_ ? "event" : "normal", sent ? "" : " -> not sent");
    // A write that could not be sent records CONNECTION_LOST, which failure() then reports.
    if (!sent) {
      fail(MEDIA_REPORT_FILE_CONNECTION_LOST);
      return -EPIPE;
    }
    return 0;
  }

 private:
  const bool event_;
  const uint32_t chunk_;
  const uint32_t create_flags_;
  std::shared_ptr<DirectLink> link_;
  uint32_t fd_ = 0;
  bool open_ = false;
  int64_t offset_ = static_cast<int64_t>(sim::kClipHeaderSize);
  std::vector<uint8_t> pending_;
  std::atomic<media_report_reason_t> failure_{MEDIA_REPORT_NONE};
};

// Runs on the reader thread for answers that no call waited for.
void DirectLink::unclaimed(const directclient::Response& r) {
  bool opened = r.header.op == plix::kDirectOpCreate || r.header.op == plix::kDirectOpOpen;
  if (opened && r.result() >= 0) {
    // The answer to a create given up on: nobody will write that file.
    journal("direct late answer op=%u -> %d: closed", r.header.op, r.result());
    client_.close(static_cast<uint32_t>(r.result()), 0);
    return;
  }
  journal("direct failure fd=%u op=%u result=%d", r.header.fd, r.header.op, r.result());
  // Non-negative results are only journaled. A negative one marks the sink attached under that
  // file number, if any, with WRITE_FAILED.
  if (r.result() >= 0) return;
  // Holding mutex_ keeps a closing sink from detaching while fail() runs on it.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sinks_.find(r.header.fd);
  if (it != sinks_.end()) it->second->fail(MEDIA_REPORT_FILE_WRITE_FAILED);
}

void DirectLink::lostConnection() {
  journal("direct connection lost");
  std::lock_guard<std::mutex> lock(mutex_);
  // Every attached sink gets CONNECTION_LOST; sinks that already failed keep their first reason.
  for (auto& [fd, sink] : sinks_) sink->fail(MEDIA_REPORT_FILE_CONNECTION_LOST);
}

}  // namespace

// Writes size bytes at offset to the raw disk file number over the shared link and waits answer_ms
// for the reply. The reply's value word goes to *value only when an answer came. kNoAnswer covers
// both "no link" and "no reply".
int32_t directRawWrite(int64_t offset, const void* data, size_t size, int connect_ms, int answer_ms,
                       uint64_t* value) {
  std::shared_ptr<DirectLink> l = directLink(connect_ms);
  if (!l) return directclient::kNoAnswer;
  plix::PLIXDirectHeader h;
  h.op = plix::kDirectOpWrite;
  h.fd = plix::kDirectRawDiskFd;
  h.offset = offset;
  directclient::Response answer;
  int32_t r = l->client().call(h, data, size, &answer, answer_ms);
  if (r != directclient::kNoAnswer) *value = answer.header.value;
  return r;
}

// kDirect always takes the direct path. kAuto takes it only when the recorder does not set
// disable-plix-recording to "1" and the mapped path lies on a plix.fuse mount. Any other setting
// writes plain files.
std::unique_ptr<ClipSink> makeSink(const std::string& device_path, const KeyValueMap& recorder_map, bool event) {
  Settings s = settings();
  bool direct = false;
  if (s.sink == sim::Sink::kDirect) {
    direct = true;
  } else if (s.sink == sim::Sink::kAuto) {
    auto off = recorder_map.find("disable-plix-recording");
    bool disabled = off != recorder_map.end() && off->second == "1";
    direct = !disabled && !plixMountOf(devroot::path(device_path)).empty();
  }
  if (!direct) return std::make_unique<FileSink>();
  // A chunk size of zero or below, including a non-numeric one, falls back to kDefaultChunkSize.
  int chunk = intValue(s.init_map, "plix-write-chunk-size", static_cast<int>(kDefaultChunkSize));
  // The recorders ask for no persistent cache and no replace of a clip.
  uint32_t flags = 0;
  if (intValue(recorder_map, "enable-persistent-cache", 0) == 1) flags |= plix::kDirectCreatePersistentCache;
  if (intValue(s.init_map, "plix-overwrite-if-exist", 0) == 1) flags |= plix::kDirectCreateReplace;
  return std::make_unique<DirectSink>(event, chunk > 0 ? static_cast<uint32_t>(chunk) : kDefaultChunkSize, flags);
}

// Cache sizes are only journaled. Each of the three plix keys present in the map is sent as an
// int32 ioctl to the first plix.fuse mount's directory. A refusal is journaled and logged as an
// error, and the remaining keys are still tried.
void tuneCardDaemon(const KeyValueMap& map) {
  for (const char* key : {"plix-cache-size", "media-cache-size"})
    if (map.count(key) != 0) journal("tuning %s=%s kept by the stand-in", key, map.at(key).c_str());
  std::string mount = anyPlixMount();
  if (mount.empty()) return;
  struct Tuning {
    const char* key;
    unsigned int command;
    const char* name;
  };
  const Tuning tunings[] = {
      {"plix-qsize-max", plix::PLIX_IOCTL_SET_DIRECT_QSIZE_MAX, "PLIX_IOCTL_SET_DIRECT_QSIZE_MAX"},
      {"plix-write-chunk-size", plix::PLIX_IOCTL_SET_WRITE_CHUNK_SIZE, "PLIX_IOCTL_SET_WRITE_CHUNK_SIZE"},
      {"plix-log-flags", plix::PLIX_IOCTL_SET_LOG_FLAGS, "PLIX_IOCTL_SET_LOG_FLAGS"},
  };
  UniqueFd dir(::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const Tuning& t : tunings) {
    auto it = map.find(t.key);
    if (it == map.end()) continue;
    int32_t value = atoi(it->second.c_str());
    // If the mount directory could not be opened, every ioctl is counted as refused with r = -1.
    int r = dir.ok() ? ioctl(dir.get(), t.command, &value) : -1;
    int e = r < 0 ? errno : 0;
    journal("ioctl %s %d -> %d%s%s", t.name, value, r, r < 0 ? " " : "", r < 0 ? strerror(e) : "");
    if (r < 0) __tlog(kLogError, "CORVA", __func__, "corva_sink", __LINE__, "%s %d refused: %s\n", t.name, value,
                      strerror(e));
  }
}

// Drops only the process-wide link; sinks still holding it keep it until they close.
void closeDirectPath() {
  std::lock_guard<std::mutex> lock(link_mutex);
  link.reset();
}

}  // namespace corva::detail
