// A client of the daemon's direct path, standing in for the media library:
// writes requests into /tmp/plixw and reads responses from /tmp/plixs
// (device paths, mapped into the device root).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plix_direct_msg.h"

namespace directclient {

struct Response {
  plix::PLIXDirectHeader header;
  std::vector<uint8_t> data;
  int32_t result() const { return static_cast<int32_t>(header.flags); }
};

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

  // Bytes as they are onto the request FIFO.
  bool sendRaw(const void* data, size_t size);
  // One message; `length` is set from the payload.
  bool send(plix::PLIXDirectHeader header, const void* payload = nullptr, size_t size = 0);
  // The next response; false on time-out or a broken stream.
  bool receive(Response* out, int timeout_ms = 5000);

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

  // Request and response in one: the result word, or INT32_MIN on time-out.
  int32_t openFile(const std::string& path, Response* out = nullptr);
  int32_t createFile(const std::string& path, uint32_t flags, Response* out = nullptr);

 private:
  bool sendPath(uint32_t op, uint32_t fd, const std::string& path, int64_t offset, uint64_t value, uint32_t flags);
  bool readFully(uint8_t* buf, size_t size, int timeout_ms);

  std::string fifo_dir_;
  int request_fd_ = -1;
  int response_fd_ = -1;
};

}  // namespace directclient
