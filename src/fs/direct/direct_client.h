// A client of the daemon's direct path: writes requests into /tmp/plixw and
// reads responses from /tmp/plixs (device paths, mapped into the device
// root). Used by the media platform library and the test programs.
//
// Two ways to take responses: receive() on the caller's thread (one user at
// a time), or a reader thread (startReader) that hands each response to its
// waiter: the answer of a call() to that call, anything else (an op 4
// failure of a write or close) to the unclaimed handler. Sends may come
// from several threads: each message goes out whole under one lock. A
// daemon that went away gives EPIPE, never SIGPIPE.
#pragma once
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plix_direct_msg.h"

namespace directclient {

struct Response {
  plix::PLIXDirectHeader header;
  std::vector<uint8_t> data;
  int32_t result() const { return static_cast<int32_t>(header.flags); }
};

// The result word of a call that got no answer in time.
constexpr int32_t kNoAnswer = INT32_MIN;

class Client {
 public:
  explicit Client(std::string fifo_dir = "/tmp");
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Both FIFOs; false when the daemon does not take requests in time.
  bool connect(int timeout_ms = 5000);
  // The request side alone (waits for the daemon's reader).
  bool connectRequests(int timeout_ms = 5000);
  // The response side alone (never waits).
  bool connectResponses();
  void closeRequests();
  void closeResponses();

  // A send that cannot go on for this long fails and breaks the connection
  // (part of a message may be out); -1 waits for ever. Set before connecting.
  void setSendTimeout(int ms) { send_timeout_ms_ = ms; }
  // True once a send failed with EPIPE or timed out, or the reader saw the
  // daemon close the responses.
  bool lost() const { return lost_.load(); }

  // Bytes as they are onto the request FIFO.
  bool sendRaw(const void* data, size_t size);
  // One message; `length` is set from the payload.
  bool send(plix::PLIXDirectHeader header, const void* payload = nullptr, size_t size = 0);
  // The next response; false on time-out or a broken stream. Not while the
  // reader thread runs.
  bool receive(Response* out, int timeout_ms = 5000);

  // The reader thread. `unclaimed` gets every response no call waits for;
  // `lost` is called once when the daemon closes the response FIFO. Both
  // run on the reader thread.
  bool startReader(std::function<void(const Response&)> unclaimed, std::function<void()> lost);
  void stopReader();
  bool readerRunning() const { return reader_.joinable(); }
  // With the reader running: sends one request and waits for the response
  // of the same op (one call at a time); its result word, or kNoAnswer.
  int32_t call(const plix::PLIXDirectHeader& header, const void* payload, size_t size, Response* out,
               int timeout_ms);

  // Requests (no waiting for the response).
  bool open(const std::string& path);
  bool create(const std::string& path, uint32_t flags);
  bool write(uint32_t fd, int64_t offset, const void* data, size_t size, uint32_t write_flags = 0,
             uint32_t size_offset = 0, bool event = false);
  bool read(uint32_t fd, int64_t offset, uint32_t count, bool event = false);
  bool close(uint32_t fd, uint32_t flags = 0);
  bool move(uint32_t fd, const std::string& path, int64_t offset, uint64_t mdat_offset, uint32_t flags = 0);
  bool rawWrite(int64_t offset, const void* data, size_t size, bool event = false);
  bool realSize(uint32_t fd);
  bool fileSize(uint32_t fd);
  bool sync();

  // Request and response in one (through the reader when it runs): the
  // result word, or kNoAnswer on time-out.
  int32_t openFile(const std::string& path, Response* out = nullptr, int timeout_ms = 5000);
  int32_t createFile(const std::string& path, uint32_t flags, Response* out = nullptr, int timeout_ms = 5000);

 private:
  bool sendPath(uint32_t op, uint32_t fd, const std::string& path, int64_t offset, uint64_t value, uint32_t flags);
  bool readFully(uint8_t* buf, size_t size, int timeout_ms);
  // Writes all bytes; caller holds send_mutex_.
  bool sendLocked(const uint8_t* p, size_t size);
  void readerLoop();
  void markLost();

  std::string fifo_dir_;
  int request_fd_ = -1;
  int response_fd_ = -1;
  int send_timeout_ms_ = -1;
  std::atomic<bool> lost_{false};

  // Guards the request FIFO: one whole message at a time.
  std::mutex send_mutex_;

  // The reader thread and its hand-over. call_mutex_ is taken before
  // wait_mutex_; one call is outstanding at a time.
  std::thread reader_;
  std::atomic<bool> reader_stop_{false};
  std::function<void(const Response&)> unclaimed_;
  std::function<void()> on_lost_;
  std::mutex call_mutex_;
  std::mutex wait_mutex_;
  std::condition_variable wait_cond_;
  uint32_t waiting_op_ = 0;  // 0: no call waits
  bool answered_ = false;
  Response answer_;
};

}  // namespace directclient
