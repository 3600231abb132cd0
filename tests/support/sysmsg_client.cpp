/*
 * Talks to the controller over SysV queues and shared areas opened by key. Requests go out with
 * mtype 1 and the client's src, and replies are taken by message type src. Reply and notification
 * data are read at the message's offset through this client's own attach of each area. Every wait
 * polls with IPC_NOWAIT until a deadline.
 */
#include "sysmsg_client.h"

#include <sys/msg.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "ipc_wrappers.h"

namespace testsupport {

namespace {

// msgrcv without blocking for ever: a peer that never answers fails the
// test instead of hanging it.
bool receive_within(int qid, long type, void* msg, int size, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // The size passed to msgrcv leaves out the leading type word (kIpcTypeWordSize), because
    // msgrcv counts only the text after mtype.
    if (::msgrcv(qid, msg, static_cast<size_t>(size - kIpcTypeWordSize), type, IPC_NOWAIT) >= 0) return true;
    // ENOMSG (nothing of this type queued) and EINTR retry every 2 ms; any other error fails at
    // once.
    if (errno != ENOMSG && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

SysMsgClient::SysMsgClient(int src) : src_(src) {
  queue_ = Msg_Init(SYS_MSG_KEY);
  area_ = pShareMemInit(SYS_MSG_KEY);
  notify_queue_ = Msg_Init(MEVSERVER_KEY);
  notify_area_ = pShareMemInit(MEVSERVER_KEY);
  area_map_ = std::make_shared<SegmentAttach>(area_);
  notify_map_ = std::make_shared<SegmentAttach>(notify_area_);
}

SYS_MSG_BUF SysMsgClient::request(int32_t cmd, const std::string& data, int32_t length) const {
  SYS_MSG_BUF m;
  std::memset(&m, 0, sizeof m);
  m.mtype = 1;
  m.cmd = cmd;
  m.src = src_;
  // Data longer than m.data is cut to fit, while a negative length still becomes the full, uncut
  // size of data.
  std::memcpy(m.data, data.data(), std::min(data.size(), sizeof m.data));
  m.length = length < 0 ? static_cast<int32_t>(data.size()) : length;
  return m;
}

bool SysMsgClient::send(const SYS_MSG_BUF& msg) const {
  SYS_MSG_BUF copy = msg;
  return Msg_Send(queue_, &copy, SYS_MSG_SIZE) == 0;
}

bool SysMsgClient::receive(SYS_MSG_BUF* reply, int wait_ms) const {
  std::memset(reply, 0, sizeof *reply);
  return receive_within(queue_, src_, reply, SYS_MSG_SIZE, wait_ms);
}

bool SysMsgClient::call(int32_t cmd, const std::string& data, SYS_MSG_BUF* reply, int32_t length) const {
  return send(request(cmd, data, length)) && receive(reply);
}

std::string SysMsgClient::slot(const SYS_MSG_BUF& reply, int len) const {
  std::string out(static_cast<size_t>(len), '\0');
  // An offset the attach cannot read yields "" rather than partial bytes.
  if (area_map_->read(reply.offset, out.data(), len) < 0) return {};
  return out;
}

bool SysMsgClient::notification(MEVSERVER_MSG_BUF* msg, std::string* payload, int wait_ms) const {
  std::memset(msg, 0, sizeof *msg);
  if (!receive_within(notify_queue_, 1, msg, MEVSERVER_MSG_SIZE, wait_ms)) return false;
  if (payload != nullptr) {
    // A negative length gives an empty payload. A failed read clears the payload, but the
    // notification still counts as received.
    payload->assign(static_cast<size_t>(std::max(msg->length, 0)), '\0');
    if (msg->length > 0 && notify_map_->read(msg->offset, payload->data(), msg->length) < 0)
      payload->clear();
  }
  return true;
}

}  // namespace testsupport
