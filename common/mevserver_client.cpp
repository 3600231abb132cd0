/*
 * Client registration and sending for the notification channel. Mevserver_RegClient checks the id,
 * opens the shared segment, makes the lock once and opens the queue, and sets the registered flag
 * only when all of these succeed; Mevserver_Control2 refuses to send without that flag. A send
 * copies the payload into the caller's slot of the segment and queues a message naming that slot.
 * When ack is 0 it then waits for the reply addressed to its own id.
 */
#include "mevserver_client.h"

#include <cstdio>
#include <cstring>

int MevserverMsgQId = -1;
SemHandle hndlMevserverSem = nullptr;
int MevserverProcId = 0;
int MevserverShmId = -1;

namespace {

constexpr int kFirstSlotProc = 2;
constexpr int kLastSlotProc = 10;

bool registered = false;

void drop_lock() {
  if (hndlMevserverSem != nullptr) DestroySem(hndlMevserverSem);
  hndlMevserverSem = nullptr;
}

}  // namespace

int Mevserver_InitMessage() {
  MevserverMsgQId = Msg_Init(MEVSERVER_KEY);
  if (MevserverMsgQId < 0) {
    MevserverMsgQId = -1;
    // A queue failure also destroys the lock, so the next registration makes a new one.
    drop_lock();
    MevserverProcId = 2;
    registered = false;
    fprintf(stderr, "%s] %d] Error : Message Queue Create Fail\n", __func__, 33);
    return -1;
  }
  return MevserverMsgQId;
}

int Mevserver_InitSharedMemory() {
  MevserverShmId = pShareMemInit(MEVSERVER_KEY);
  if (MevserverShmId < 0) {
    MevserverShmId = -1;
    MevserverProcId = 2;
    registered = false;
    fprintf(stderr, "%s] %d] Error : Shared Memory Init Fail\n", __func__, 44);
    return -1;
  }
  return MevserverShmId;
}

int Mevserver_RegClient(int proc_id) {
  // Cleared first so a registration that fails part way leaves every send refused.
  registered = false;
  // Only the ids with a slot in the segment can send.
  if (proc_id < kFirstSlotProc || proc_id > kLastSlotProc) {
    MevserverProcId = 2;
    fprintf(stderr, "%s] %d] Error : Client ID is invalid\n", __func__, 55);
    return -1;
  }
  MevserverProcId = proc_id;
  if (Mevserver_InitSharedMemory() < 0) return -1;
  if (hndlMevserverSem == nullptr) {
    hndlMevserverSem = MakeSem();
    if (hndlMevserverSem == nullptr) {
      MevserverProcId = 2;
      return -1;
    }
  }
  if (Mevserver_InitMessage() < 0) return -1;
  registered = true;
  return 0;
}

int Mevserver_DeregClient() {
  MevserverProcId = 2;
  registered = false;
  drop_lock();
  return 0;
}

int Mevserver_Control2(int cmd, void* buf, int len, int ack) {
  if (buf == nullptr || len <= 0 || len > kIpcSlotSize) return -1;
  if (!registered || MevserverMsgQId < 0 || MevserverShmId < 0 || MevserverProcId == 0) return -1;
  MEVSERVER_MSG_BUF msg;
  memset(&msg, 0, sizeof msg);
  msg.mtype = 1;
  msg.cmd = cmd;
  msg.src = MevserverProcId;
  msg.shmid = MevserverShmId;
  msg.length = len;
  // Each client id owns one slot, so id 4 writes at 2 × kIpcSlotSize.
  msg.offset = (MevserverProcId - 2) * kIpcSlotSize;
  msg.ack = ack;
  msg.result = 0;

  // The lock is held from the slot write until the reply is in, so a send through this lock cannot
  // overwrite the slot before the previous reply is read.
  if (SemWait(hndlMevserverSem) != 0) return -1;
  int result = -1;
  if (ShareMemWriteByMid(MevserverShmId, msg.offset, buf, len) >= 0 &&
      Msg_Send(MevserverMsgQId, &msg, MEVSERVER_MSG_SIZE) == 0) {
    result = 0;
    // Msg_Rsv is given the client id as the message type to receive; the reply's result field
    // becomes the return value.
    if (ack == 0) result = Msg_Rsv(MevserverMsgQId, MevserverProcId, &msg, MEVSERVER_MSG_SIZE) < 0 ? -1 : msg.result;
    if (result == MEVSERVER_RESULT_SLOT && ShareMemReadByMid(MevserverShmId, msg.offset, buf, len) < 0) result = -1;
  }
  SemRelease(hndlMevserverSem);
  return result;
}
