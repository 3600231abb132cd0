/*
 * Wraps SysV shared memory, message queues and pthread mutexes behind calls that return ints. Each
 * shared-memory copy attaches the segment through SegmentAttach, checks the range against the size
 * given by IPC_STAT, copies and then detaches. ShareMemInit must run before the calls that take no
 * id, because current_segment starts at -1 and every copy fails until then. Queue calls take the
 * target message size and hand the kernel size minus the 4-byte type word, retrying on EINTR. The
 * timed variants poll with IPC_NOWAIT until a monotonic deadline.
 */
#include "ipc_wrappers.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.h"

SegmentAttach::SegmentAttach(int id) {
  if (id < 0) return;
  struct shmid_ds ds{};
  // Ranges are checked against the segment's own size from IPC_STAT, so a segment opened at an
  // existing smaller size is bounded by that size.
  if (shmctl(id, IPC_STAT, &ds) != 0) return;
  void* p = shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) return;
  base_ = static_cast<unsigned char*>(p);
  size_ = static_cast<long>(ds.shm_segsz);
}

SegmentAttach::~SegmentAttach() {
  if (base_ != nullptr) shmdt(base_);
}

unsigned char* SegmentAttach::range(int offset, int len) const {
  // The sum is taken in long so offset + len cannot overflow int. With a 0x1B000-byte segment,
  // offset 0x1A000 and len 0x1000 end exactly at the limit and pass, while one more byte fails.
  if (base_ == nullptr || offset < 0 || len < 0 || static_cast<long>(offset) + len > size_) return nullptr;
  return base_ + offset;
}

int SegmentAttach::read(int offset, void* dst, int len) const {
  unsigned char* p = range(offset, len);
  if (p == nullptr) return -1;
  memcpy(dst, p, static_cast<size_t>(len));
  return 0;
}

int SegmentAttach::write(int offset, const void* src, int len) const {
  unsigned char* p = range(offset, len);
  if (p == nullptr) return -1;
  memcpy(p, src, static_cast<size_t>(len));
  return 0;
}

int SegmentAttach::detach() {
  int r = shmdt(base_);
  base_ = nullptr;
  return r;
}

namespace {

int current_segment = -1;

// Each copy attaches the segment and detaches it again.
int read_by(int id, int offset, void* dst, int len) {
  SegmentAttach a(id);
  if (a.read(offset, dst, len) < 0) return -1;
  // Returns the shmdt result, so a failed detach turns a copy that was already done into -1.
  return a.detach();
}

int write_by(int id, int offset, const void* src, int len) {
  SegmentAttach a(id);
  if (a.write(offset, src, len) < 0) return -1;
  return a.detach();
}

int open_segment(int key) {
  // Creating with the fixed size fails when an existing segment under the key is smaller. The
  // second shmget then opens whatever segment exists, passing size 0.
  int id = shmget(key, kIpcSegmentSize, IPC_CREAT | 0660);
  if (id < 0) id = shmget(key, 0, 0);
  return id < 0 ? -1 : id;
}

}  // namespace

int ShareMemInit(int key) {
  current_segment = open_segment(key);
  return current_segment;
}

int pShareMemInit(int key) { return open_segment(key); }

int ShareMemRead(int offset, void* dst, int len) { return read_by(current_segment, offset, dst, len); }
int ShareMemWrite(int offset, const void* src, int len) { return write_by(current_segment, offset, src, len); }
int ShareMemReadByMid(int id, int offset, void* dst, int len) { return read_by(id, offset, dst, len); }
int ShareMemWriteByMid(int id, int offset, const void* src, int len) { return write_by(id, offset, src, len); }

int Msg_Init(int key) {
  // Opens an existing queue first and creates it with 0666 only when that fails. Both paths print
  // the id, which is -1 on failure.
  int id = msgget(key, 0);
  if (id < 0) {
    id = msgget(key, IPC_CREAT | 0666);
    fprintf(stderr, "Creat queue id:%d\n", id);
  }
  fprintf(stderr, "queue id:%d\n", id);
  return id;
}

int Msg_Send(int qid, void* msg, int size) {
  // size must exceed the 4-byte type word, so at least one text byte is sent; size 16 sends 12
  // text bytes.
  if (qid < 0 || msg == nullptr || size <= kIpcTypeWordSize) return -1;
  size_t text = static_cast<size_t>(size - kIpcTypeWordSize);
  int r;
  do {
    r = msgsnd(qid, msg, text, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : 0;
}

int Msg_Rsv(int qid, int type, void* msg, int size) {
  if (qid < 0 || msg == nullptr || size <= kIpcTypeWordSize) return -1;
  size_t text = static_cast<size_t>(size - kIpcTypeWordSize);
  ssize_t r;
  do {
    r = msgrcv(qid, msg, text, type, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<int>(r);
}

int Msg_Send_Rsv(int qid, int type, void* msg, int size) {
  int r = Msg_Send(qid, msg, size);
  if (r < 0) return r;
  // The reply is received into the request buffer and overwrites it. A failed send skips the
  // receive.
  return Msg_Rsv(qid, type, msg, size);
}

namespace {

constexpr uint64_t kPollFirstUs = 100;
constexpr uint64_t kPollLongestUs = 5000;

uint64_t monotonic_us() {
  struct timespec ts{};
  clk::gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Retries op (a non-blocking call that fails with EAGAIN/ENOMSG while it
// would block) until it succeeds, fails otherwise or the deadline passes.
// The pause between tries doubles up to kPollLongestUs.
template <typename Op>
ssize_t until_deadline(int timeout_ms, Op op) {
  // With a non-positive timeout the deadline is now, so op is tried once and a call that would
  // block ends at once with ETIMEDOUT.
  uint64_t end = monotonic_us() + static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0) * 1000u;
  uint64_t pause = kPollFirstUs;
  for (;;) {
    ssize_t r = op();
    if (r >= 0) return r;
    // An interrupted try is repeated at once, without a pause.
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != ENOMSG) return -1;
    uint64_t now = monotonic_us();
    if (now >= end) {
      errno = ETIMEDOUT;
      return -1;
    }
    // Each sleep is capped at the time left. Pauses run 100, 200, 400, 800, 1600 and 3200 µs, then
    // stay at 6400 µs.
    clk::sleep_us(pause < end - now ? pause : end - now);
    if (pause < kPollLongestUs) pause *= 2;
  }
}

}  // namespace

int Msg_Send_Timed(int qid, void* msg, int size, int timeout_ms) {
  if (qid < 0 || msg == nullptr || size <= kIpcTypeWordSize) return -1;
  size_t text = static_cast<size_t>(size - kIpcTypeWordSize);
  ssize_t r = until_deadline(timeout_ms, [&] { return static_cast<ssize_t>(msgsnd(qid, msg, text, IPC_NOWAIT)); });
  return r < 0 ? -1 : 0;
}

int Msg_Rsv_Timed(int qid, int type, void* msg, int size, int timeout_ms) {
  if (qid < 0 || msg == nullptr || size <= kIpcTypeWordSize) return -1;
  size_t text = static_cast<size_t>(size - kIpcTypeWordSize);
  ssize_t r = until_deadline(timeout_ms, [&] { return msgrcv(qid, msg, text, type, IPC_NOWAIT); });
  return r < 0 ? -1 : static_cast<int>(r);
}

int Msg_Purge_Type(int qid, int type, int size) {
  if (qid < 0 || size <= kIpcTypeWordSize) return 0;
  struct {
    long mtype;
    char text[8192];
  } sink;
  // MSG_NOERROR: a stray longer message of the type is dropped too.
  size_t text = sizeof sink.text;
  int n = 0;
  while (msgrcv(qid, &sink, text, type, IPC_NOWAIT | MSG_NOERROR) >= 0) ++n;
  return n;
}

int Msg_Kill(int qid) {
  // The result of IPC_RMID is not checked, and the call always returns 0.
  msgctl(qid, IPC_RMID, nullptr);
  fprintf(stderr, "Kill queue id:%d\n", qid);
  return 0;
}

SemHandle MakeSem() {
  // The handle owns this heap mutex, set up with default attributes, until DestroySem frees it.
  auto* h = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
  if (h == nullptr) {
    fprintf(stderr, "Error: Not enough memory!!\n");
    return nullptr;
  }
  if (pthread_mutex_init(h, nullptr) != 0) {
    fprintf(stderr, "Error: Sem_Creat init faill!!\n");
    free(h);
    return nullptr;
  }
  return h;
}

int SemWait(SemHandle h) {
  if (h == nullptr) {
    fprintf(stderr, "Error: SemWait: Invalid Semaphore handler\n");
    return -1;
  }
  return pthread_mutex_lock(h) == 0 ? 0 : -1;
}

int SemRelease(SemHandle h) {
  if (h == nullptr) {
    fprintf(stderr, "Error: SemRelease: Invalid Semaphore handler\n");
    return -1;
  }
  return pthread_mutex_unlock(h) == 0 ? 0 : -1;
}

int DestroySem(SemHandle h) {
  if (h == nullptr) {
    fprintf(stderr, "Error: DestroySem: Invalid Semaphore handler\n");
    return -1;
  }
  pthread_mutex_lock(h);  // a holder finishes first
  pthread_mutex_unlock(h);
  if (pthread_mutex_destroy(h) != 0) fprintf(stderr, "Error: Sem_kill faill!!\n");
  // The handle dangles after this, and no call may use it again.
  free(h);
  return 0;
}
