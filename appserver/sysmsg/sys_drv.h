// Client driver of the system-message channel to the controller (key
// 0x36F9): start-up, the driver lock and the one exchange every command
// wrapper runs, in the forms the wrappers take.
//
// Process p owns the 12 KB slot at (p - 2) x 12,288 of the channel's
// segment; only the ids 2..10 have one.
#pragma once
#include <cstdint>

#include "ipc_wrappers.h"
#include "sys_msg.h"

extern int gSysProcId;       // 0 before the first start, 1 after a failure or SysDrvExit
extern int gSysMsgId;        // the queue
extern SemHandle hndlDrvSem;  // the driver lock; null when there is none
// How long one exchange may wait for the send and for its reply.
extern int gSysReplyTimeoutMs;

constexpr int kSysReplyTimeoutMs = 5000;
constexpr int kSysFirstSlotProc = 2;
constexpr int kSysLastSlotProc = 10;

// 0, or -1 with one of the four start-up messages on standard error.
int SysDrvInit(int proc_id);
int SysDrvExit();
void SetSysProcId(int proc_id);
void SaveSysMsgId(int msg_id);

// Where the argument goes, where the answer comes from, and the result.
enum class SysForm : uint8_t {
  SlotSet,                   // result: reply length
  SlotSetConfirmed,          // 0 when the reply length equals count, else -1
  InlineSet,                 // result: reply length
  InlineSetZero,             // result 0
  SlotGetExact,              // request length 0
  SlotGetExactLen,           // request length count
  SlotGetExactLenSlot,       // request length count, offset the slot start
  SlotGetUpTo,               // result: the bytes copied, or the reply length when <= 0
  SlotGetUpToZero,           // copies as SlotGetUpTo, result 0
  InlineGetExact,
  InlineSetSlotGetExact,
  InlineSetInlineGetExact,
  SlotSetSlotGetExact,
  InlineSetSlotGetExitWord,  // as InlineSetSlotGetExact, the slot word zeroed first
};

// One exchange of cmd in form with the caller's buffer: -1 when the count
// does not fit the form (negative, inline above 512, slot above 12,288, a
// slot form in a process without a slot), when the send or the reply does
// not come within the deadline, or as the form's size rule says.
int Sys_Exchange(SysForm form, int cmd, char* buf, int count);
// An exchange whose request carries value in `length` and nothing else:
// 0 when a reply came, else -1.
int Sys_ExchangeValue(int cmd, int value);
// One message with only the type and cmd set, no lock, no reply awaited:
// the result of the send.
int Sys_SendOneWay(int cmd);
