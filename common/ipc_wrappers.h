// Thin wrappers over SysV shared memory and message queues, and the
// process-local locks, shared by the controller and the phone-app server.
//
// A message is declared {long mtype; text}; `size` arguments are the
// message size on the 32-bit target (a 4-byte type word plus the text), so
// the text length given to the kernel is size - 4 whatever the host's long.
#pragma once
#include <pthread.h>

constexpr int kIpcSegmentSize = 0x1B000;  // nine 12 KB slots
constexpr int kIpcSlotSize = 0x3000;
constexpr int kIpcTypeWordSize = 4;       // the type word on the target

// Opens (creating with 0660) the 0x1B000-byte segment of key, or the
// existing segment of any size; keeps it as the current segment. -1 on
// failure.
int ShareMemInit(int key);
// The same without touching the current segment.
int pShareMemInit(int key);
// Copies through a fresh attach of the current segment. -1 when the
// segment cannot be attached or the range lies outside it.
int ShareMemRead(int offset, void* dst, int len);
int ShareMemWrite(int offset, const void* src, int len);
int ShareMemReadByMid(int id, int offset, void* dst, int len);
int ShareMemWriteByMid(int id, int offset, const void* src, int len);

// One attach of a segment, detached when the owner goes. The copies above
// attach for each copy; a peer that keeps the segment attached (the
// controller's stand-in in a test) copies through a mapping of its own,
// as a process of its own does.
class SegmentAttach {
 public:
  explicit SegmentAttach(int id);
  ~SegmentAttach();
  SegmentAttach(const SegmentAttach&) = delete;
  SegmentAttach& operator=(const SegmentAttach&) = delete;

  bool ok() const { return base_ != nullptr; }
  // The range, or null when it is not inside the segment.
  unsigned char* range(int offset, int len) const;
  // Copies of a range inside the segment: 0, or -1 when it lies outside.
  int read(int offset, void* dst, int len) const;
  int write(int offset, const void* src, int len) const;
  int detach();

 private:
  unsigned char* base_ = nullptr;
  long size_ = 0;
};

int Msg_Init(int key);
// Blocking send of size - 4 bytes of text: 0, or -1.
int Msg_Send(int qid, void* msg, int size);
// Blocking receive of the first message of type: the text length, or -1.
int Msg_Rsv(int qid, int type, void* msg, int size);
int Msg_Send_Rsv(int qid, int type, void* msg, int size);
// The same with a deadline of timeout_ms (polling in short sleeps through
// the clock seam): -1 with errno ETIMEDOUT when it passes first.
int Msg_Send_Timed(int qid, void* msg, int size, int timeout_ms);
int Msg_Rsv_Timed(int qid, int type, void* msg, int size, int timeout_ms);
// Removes every queued message of type without waiting; the count removed.
int Msg_Purge_Type(int qid, int type, int size);
int Msg_Kill(int qid);

using SemHandle = pthread_mutex_t*;
SemHandle MakeSem();
int SemWait(SemHandle h);
int SemRelease(SemHandle h);
int DestroySem(SemHandle h);
