// sysmsg_responder N: answers N system messages as the controller's message
// task does, then ends: a data reply echoes the request's data through the
// requester's slot; command 1000 also registers as client 3 on the
// notification channel and sends the registration (command 0). Ends early
// when the queue goes away or nothing comes for 20 s, so a failed test
// never leaves it behind.
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ipc_wrappers.h"
#include "mevserver_client.h"
#include "sys_msg.h"

namespace {

constexpr int kIdleLimitMs = 20000;

bool next_request(int qid, SYS_MSG_BUF* m) {
  for (int idle_ms = 0; idle_ms < kIdleLimitMs; idle_ms += 5) {
    if (msgrcv(qid, m, SYS_MSG_TEXT_SIZE, 1, IPC_NOWAIT) >= 0) return true;
    if (errno != ENOMSG && errno != EINTR) return false;
    usleep(5000);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 1;
  int qid = Msg_Init(SYS_MSG_KEY);
  int mid = ShareMemInit(SYS_MSG_KEY);
  if (qid < 0 || mid < 0) return 1;
  SYS_MSG_BUF m;
  while (count-- > 0 && next_request(qid, &m)) {
    if (m.cmd == SYS_MSG_MEVSERVER_REG_CLIENT && Mevserver_RegClient(3) == 0) {
      unsigned char one = 1;
      Mevserver_Control2(MEVSERVER_REG_SYS, &one, 1, MEVSERVER_ACK);
    }
    const int src = m.src;
    m.offset = (src - 2) * kIpcSlotSize;
    if (m.length > 0 && m.length <= SYS_MSG_DATA_SIZE) ShareMemWrite(m.offset, m.data, m.length);
    m.shmid = mid;
    m.mtype = src;
    m.src = 1;
    if (Msg_Send(qid, &m, SYS_MSG_SIZE) != 0) return 1;
  }
  return 0;
}
