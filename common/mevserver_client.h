// Client side of the notification channel to the phone-app server (key
// 0x3579FF): registration and the notification sender. Process n (2..10)
// owns the 0x3000-byte slot at (n - 2) x 0x3000 of the channel's segment.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ipc_wrappers.h"

constexpr int MEVSERVER_KEY = 0x3579FF;
constexpr int MEVSERVER_MSG_TEXT_SIZE = 28;
constexpr int MEVSERVER_MSG_SIZE = 32;  // on the target: type word and text

// Notification commands.
enum : int32_t {
  MEVSERVER_REG_SYS = 0,
  MEVSERVER_ADD_FILE = 1,
  MEVSERVER_DEL_FILE = 2,
  MEVSERVER_SYSTEM_STATE = 3,
  MEVSERVER_START_FILE = 4,
};
// ack: 0 the sender waits for a reply; the controller sends 1.
constexpr int MEVSERVER_ACK = 1;
// A reply's result asking the sender to read its slot back.
constexpr int MEVSERVER_RESULT_SLOT = 3;

struct MEVSERVER_MSG_BUF {
  long mtype;
  int32_t cmd;
  int32_t src;
  int32_t shmid;
  int32_t length;
  int32_t offset;
  int32_t ack;
  int32_t result;
};
static_assert(offsetof(MEVSERVER_MSG_BUF, cmd) == sizeof(long));
static_assert(offsetof(MEVSERVER_MSG_BUF, offset) - offsetof(MEVSERVER_MSG_BUF, cmd) == 16);
static_assert(offsetof(MEVSERVER_MSG_BUF, result) + 4 - offsetof(MEVSERVER_MSG_BUF, cmd) == MEVSERVER_MSG_TEXT_SIZE);

extern int MevserverMsgQId;         // -1 until opened
extern SemHandle hndlMevserverSem;  // null until made
extern int MevserverProcId;         // 0 at start, 2 after a failure
extern int MevserverShmId;          // -1 until opened

int Mevserver_InitMessage();
int Mevserver_InitSharedMemory();
// Registers as client proc_id (2..10); 0, or -1. After a failure every
// send is refused until a registration succeeds.
int Mevserver_RegClient(int proc_id);
int Mevserver_DeregClient();
// Sends one notification with len (1..0x3000) bytes of buf in the slot;
// waits for the reply when ack is 0. Returns the reply's result (0 when no
// reply was awaited), or -1 when refused or a system call failed.
int Mevserver_Control2(int cmd, void* buf, int len, int ack);
