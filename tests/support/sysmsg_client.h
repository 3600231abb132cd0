// The phone-app server's side of the system-message channel, for tests: it
// sends SYS_MSG_BUF requests of type 1 on the queue of key 0x36F9 and takes
// the replies of type src, reads reply data from its slot of the 0x36F9
// area, and watches the notification queue 0x3579FF for the controller's
// registration. Only for test binaries that run in their own IPC namespace.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ipc_wrappers.h"
#include "mevserver_client.h"
#include "sys_msg.h"

namespace testsupport {

class SysMsgClient {
 public:
  // src: the client's process number (2 to 10).
  explicit SysMsgClient(int src = 2);

  bool ok() const { return queue_ >= 0 && area_ >= 0; }
  int src() const { return src_; }

  // A request with data inline and the length field given (the data's size
  // when negative).
  SYS_MSG_BUF request(int32_t cmd, const std::string& data, int32_t length = -1) const;
  bool send(const SYS_MSG_BUF& msg) const;
  // The next reply for this client, waiting up to wait_ms; false when none came.
  bool receive(SYS_MSG_BUF* reply, int wait_ms = 5000) const;
  // send, then receive.
  bool call(int32_t cmd, const std::string& data, SYS_MSG_BUF* reply, int32_t length = -1) const;

  // len bytes of reply data in this client's slot of the 0x36F9 area.
  std::string slot(const SYS_MSG_BUF& reply, int len) const;

  // The next notification on the 0x3579FF queue (type 1) with the payload
  // its sender put in its slot; false when none came within wait_ms.
  bool notification(MEVSERVER_MSG_BUF* msg, std::string* payload, int wait_ms = 5000) const;

 private:
  int src_;
  int queue_ = -1;
  int area_ = -1;
  int notify_queue_ = -1;
  int notify_area_ = -1;
  // The client's own attach of each area, as a process of its own has:
  // its copies never share an address with the controller's.
  std::shared_ptr<SegmentAttach> area_map_;
  std::shared_ptr<SegmentAttach> notify_map_;
};

}  // namespace testsupport
