/*
 * Client side of the controller's system-message channel. SysDrvInit records the process id,
 * checks that the shared segment is large enough, and makes the driver semaphore and the queue;
 * every exchange needs it to have succeeded first. Sys_Exchange turns a SysForm into a FormRule
 * that says where the argument goes (this process's shared-memory slot or the message's inline
 * data), how the reply's answer is copied back and what is returned. Under the semaphore it writes
 * the argument, sends a tagged request, waits for the matching reply and copies the answer, so
 * threads of one process never interleave on their shared slot.
 */
#include "sys_drv.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "clock.h"

int gSysProcId = 0;
int gSysMsgId = -1;
SemHandle hndlDrvSem = nullptr;
// Read at each exchange, so a change applies from the next one on.
int gSysReplyTimeoutMs = kSysReplyTimeoutMs;

namespace {

constexpr int kMinProcId = 1;
constexpr int kMaxProcId = 20;
constexpr int kController = 1;

// Tags requests in `reserved`, which the controller sends back unchanged,
// so that a late answer to an earlier request is never taken for this one.
std::atomic<uint32_t> next_tag{1};

// Put is where the argument goes, Take how the reply's answer is copied back, Result what
// Sys_Exchange returns.
enum class Put : uint8_t { None, Slot, Inline };
enum class Take : uint8_t { None, SlotExact, SlotUpTo, InlineExact };
enum class Result : uint8_t { Length, Zero, Confirmed, Copied, UpTo, UpToZero };

struct FormRule {
  Put put;
  Take take;
  bool length_is_count;
  bool offset_is_slot;
  Result result;
  bool clear_slot_word;
};

// One row for each SysForm; the fallback after the switch is reached only for a value outside the
// enum.
constexpr FormRule rule_of(SysForm f) {
  switch (f) {
    case SysForm::SlotSet: return {Put::Slot, Take::None, true, true, Result::Length, false};
    case SysForm::SlotSetConfirmed: return {Put::Slot, Take::None, true, true, Result::Confirmed, false};
    case SysForm::InlineSet: return {Put::Inline, Take::None, true, true, Result::Length, false};
    case SysForm::InlineSetZero: return {Put::Inline, Take::None, true, true, Result::Zero, false};
    case SysForm::SlotGetExact: return {Put::None, Take::SlotExact, false, false, Result::Copied, false};
    case SysForm::SlotGetExactLen: return {Put::None, Take::SlotExact, true, false, Result::Copied, false};
    case SysForm::SlotGetExactLenSlot: return {Put::None, Take::SlotExact, true, true, Result::Copied, false};
    case SysForm::SlotGetUpTo: return {Put::None, Take::SlotUpTo, false, false, Result::UpTo, false};
    case SysForm::SlotGetUpToZero: return {Put::None, Take::SlotUpTo, false, false, Result::UpToZero, false};
    case SysForm::InlineGetExact: return {Put::None, Take::InlineExact, true, false, Result::Copied, false};
    case SysForm::InlineSetSlotGetExact: return {Put::Inline, Take::SlotExact, true, true, Result::Copied, false};
    case SysForm::InlineSetInlineGetExact: return {Put::Inline, Take::InlineExact, true, false, Result::Copied, false};
    case SysForm::SlotSetSlotGetExact: return {Put::Slot, Take::SlotExact, true, true, Result::Copied, false};
    case SysForm::InlineSetSlotGetExitWord: return {Put::Inline, Take::SlotExact, true, true, Result::Copied, true};
  }
  return {Put::None, Take::None, false, false, Result::Length, false};
}

// Only process ids 2 through 10 own a slot; id 1, set after a failed start, has none, so fits
// refuses every slot form for it.
bool has_slot(int proc_id) { return proc_id >= kSysFirstSlotProc && proc_id <= kSysLastSlotProc; }
// Process 8 gets the slot that starts six slots (6 × kIpcSlotSize bytes) into the segment.
int slot_start(int proc_id) { return (proc_id - 2) * kIpcSlotSize; }

int64_t monotonic_ms() {
  struct timespec ts{};
  clk::gettime(CLOCK_MONOTONIC, &ts);
  // For example, 3 s and 250,000,000 ns give 3,250 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The message fields every request starts from.
void start_message(SYS_MSG_BUF* msg, int cmd) {
  memset(msg, 0, sizeof *msg);
  msg->mtype = kController;
  msg->cmd = cmd;
  msg->src = gSysProcId;
}

// With the driver lock held: drops stale replies of this process's type,
// sends msg and waits for the reply with its cmd and tag, within the
// deadline. The reply replaces msg. Other replies are discarded.
bool transact_locked(SYS_MSG_BUF* msg) {
  // Every request takes a fresh tag; the purge below drops replies left over from earlier
  // exchanges that timed out.
  msg->reserved = static_cast<int32_t>(next_tag.fetch_add(1));
  Msg_Purge_Type(gSysMsgId, gSysProcId, SYS_MSG_SIZE);
  // One deadline covers the send and every receive, so a slow send shortens the wait for the
  // reply.
  const int64_t end = monotonic_ms() + gSysReplyTimeoutMs;
  if (Msg_Send_Timed(gSysMsgId, msg, SYS_MSG_SIZE, gSysReplyTimeoutMs) != 0) return false;
  for (;;) {
    int64_t left = end - monotonic_ms();
    if (left <= 0) return false;
    SYS_MSG_BUF reply;
    // Each receive waits only for the time that is left; a reply with another cmd or tag is
    // dropped and the loop waits again.
    if (Msg_Rsv_Timed(gSysMsgId, gSysProcId, &reply, SYS_MSG_SIZE, static_cast<int>(left)) < 0) return false;
    if (reply.cmd == msg->cmd && reply.reserved == msg->reserved) {
      *msg = reply;
      return true;
    }
  }
}

// The answer of a reply into the caller's buffer as the form's size rule
// says; the form's result.
int take_answer(const FormRule& r, const SYS_MSG_BUF& reply, char* buf, int count) {
  int copied = -1;
  switch (r.take) {
    case Take::None: break;
    case Take::SlotExact:
      // An exact form accepts only a reply whose length equals count; any other length gives -1.
      if (reply.length == count && ShareMemRead(reply.offset, buf, count) >= 0) copied = 0;
      break;
    case Take::InlineExact:
      if (reply.length == count) {
        memcpy(buf, reply.data, static_cast<size_t>(count));
        copied = 0;
      }
      break;
    case Take::SlotUpTo: {
      // Copies the smaller of the two lengths: a reply length of 300 with count 100 copies 100 and
      // returns 100; a reply length of 0 reads nothing and returns 0.
      int n = reply.length < count ? reply.length : count;
      copied = n;
      if (n > 0 && ShareMemRead(reply.offset, buf, n) < 0) copied = -1;
      break;
    }
  }
  switch (r.result) {
    // Length returns the reply's length whatever was copied; UpToZero returns 0 even when the read
    // failed.
    case Result::Length: return reply.length;
    case Result::Zero: return 0;
    case Result::Confirmed: return reply.length == count ? 0 : -1;
    case Result::Copied: return copied;
    case Result::UpTo: return copied;
    case Result::UpToZero: return 0;
  }
  return -1;
}

bool fits(const FormRule& r, int count) {
  // A count of 0 fits every form; slot forms also depend on the current gSysProcId.
  if (count < 0) return false;
  bool inline_use = r.put == Put::Inline || r.take == Take::InlineExact;
  bool slot_use = r.put == Put::Slot || r.take == Take::SlotExact || r.take == Take::SlotUpTo;
  if (inline_use && count > SYS_MSG_DATA_SIZE) return false;
  if (slot_use && (count > kIpcSlotSize || !has_slot(gSysProcId))) return false;
  return true;
}

int segment_size(int id) {
  struct shmid_ds ds{};
  if (shmctl(id, IPC_STAT, &ds) != 0) return -1;
  // Capped at kIpcSegmentSize, so a larger segment cannot overflow the int.
  return ds.shm_segsz > static_cast<size_t>(kIpcSegmentSize) ? kIpcSegmentSize : static_cast<int>(ds.shm_segsz);
}

}  // namespace

int SysDrvInit(int proc_id) {
  // Every failure leaves gSysProcId at 1, the id without a slot.
  if (proc_id < kMinProcId || proc_id > kMaxProcId) {
    gSysProcId = 1;
    fputs("Error:Invalid Parameter\n", stderr);
    return -1;
  }
  gSysProcId = proc_id;
  // A segment of the key smaller than nine slots is refused like a failed
  // open: a slot could lie past its end.
  int shm = ShareMemInit(SYS_MSG_KEY);
  if (shm < 0 || segment_size(shm) < kIpcSegmentSize) {
    gSysProcId = 1;
    fputs("Error:Share Memory init fail\n", stderr);
    return -1;
  }
  // The semaphore is made once and kept across repeated starts.
  if (hndlDrvSem == nullptr) {
    hndlDrvSem = MakeSem();
    if (hndlDrvSem == nullptr) {
      gSysProcId = 1;
      fputs("Error:No more memory to create semaphore\n", stderr);
      return -1;
    }
  }
  gSysMsgId = Msg_Init(SYS_MSG_KEY);
  if (gSysMsgId < 0) {
    // A queue failure also drops the semaphore, so hndlDrvSem is null again.
    DestroySem(hndlDrvSem);
    hndlDrvSem = nullptr;
    gSysProcId = 1;
    fputs("Error:Msg_Init fail\n", stderr);
    return -1;
  }
  return 0;
}

int SysDrvExit() {
  gSysProcId = 1;
  DestroySem(hndlDrvSem);
  hndlDrvSem = nullptr;
  return 0;
}

void SetSysProcId(int proc_id) { gSysProcId = proc_id; }
void SaveSysMsgId(int msg_id) { gSysMsgId = msg_id; }

int Sys_Exchange(SysForm form, int cmd, char* buf, int count) {
  const FormRule r = rule_of(form);
  // A null buffer is accepted only with a count of 0.
  if (!fits(r, count) || (buf == nullptr && count > 0)) return -1;
  SYS_MSG_BUF msg;
  start_message(&msg, cmd);
  msg.length = r.length_is_count ? count : 0;
  msg.offset = r.offset_is_slot ? slot_start(gSysProcId) : 0;

  // The slot is shared by all threads of this process, so the write, the exchange and the read all
  // run under the driver lock.
  if (SemWait(hndlDrvSem) != 0) return -1;
  bool ok = true;
  if (r.put == Put::Slot) ok = ShareMemWrite(slot_start(gSysProcId), buf, count) >= 0;
  if (r.put == Put::Inline && count > 0) memcpy(msg.data, buf, static_cast<size_t>(count));
  if (ok && r.clear_slot_word) {
    // The controller answers these in `data` only: never report the
    // previous command's answer from the slot.
    const int32_t zero = 0;
    ok = ShareMemWrite(slot_start(gSysProcId), &zero, sizeof zero) >= 0;
  }
  int result = -1;
  if (ok && transact_locked(&msg)) result = take_answer(r, msg, buf, count);
  SemRelease(hndlDrvSem);
  return result;
}

// No slot and no data: the reply's content is ignored; only its arrival counts.
int Sys_ExchangeValue(int cmd, int value) {
  SYS_MSG_BUF msg;
  start_message(&msg, cmd);
  msg.length = value;
  if (SemWait(hndlDrvSem) != 0) return -1;
  bool ok = transact_locked(&msg);
  SemRelease(hndlDrvSem);
  return ok ? 0 : -1;
}

// Unlike start_message, this leaves src and the tag at zero and takes no lock.
int Sys_SendOneWay(int cmd) {
  SYS_MSG_BUF msg;
  memset(&msg, 0, sizeof msg);
  msg.mtype = kController;
  msg.cmd = cmd;
  return Msg_Send_Timed(gSysMsgId, &msg, SYS_MSG_SIZE, gSysReplyTimeoutMs);
}
