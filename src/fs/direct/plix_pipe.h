// The direct path of the card daemon: work items, the three request lists
// with their merge and scheduling rules, the response list, the FIFO reader
// and writer threads and the worker thread. What a request does to the card
// is the business of a DirectWorker, which the worker thread calls.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plix_direct_msg.h"

namespace plix {

// Writes are held back this long after their last growth so that the
// contiguous writes of a stream merge; one that cannot grow any more is not.
constexpr uint64_t kDirectHoldBackUs = 33333;
// A merged write stays below this size.
constexpr uint32_t kDirectMergeLimit = 1048576;
// The reader stops taking requests while this many bytes are queued (or the
// configured maximum, when larger).
constexpr int64_t kDirectQueueBytesMax = 16ll * 1024 * 1024;
constexpr size_t kDirectDiscardBufferSize = 16384;

// One request of the direct path, later reused as its response.
struct PLIXWorkItem {
  PLIXWorkItem() = default;
  ~PLIXWorkItem();
  PLIXWorkItem(const PLIXWorkItem&) = delete;
  PLIXWorkItem& operator=(const PLIXWorkItem&) = delete;

  // A data buffer of n bytes (a leftover one is freed first); 0 or -1.
  int allocData(uint32_t n);
  void freeData();
  // Appends the data of `next` at size_ - size_offset_ (the provisional
  // tail is overwritten); 0, or -1 when the buffer cannot grow.
  int appendData(const PLIXWorkItem& next);

  // Guards the data buffer (base_, data_, alloc_size_, size_) while it is
  // allocated, grown or freed.
  std::mutex mutex_;
  uint32_t fd_ = 0;
  uint32_t op_ = 0;
  int64_t offset_ = 0;
  uint64_t value_ = 0;
  uint32_t alloc_size_ = 0;
  uint32_t size_ = 0;
  uint8_t* data_ = nullptr;
  uint8_t* base_ = nullptr;
  uint32_t request_flags_ = 0;
  uint32_t size_offset_ = 0;
  uint64_t queued_us_ = 0;
  PLIXWorkItem* next_ = nullptr;
  PLIXWorkItem* prev_ = nullptr;
};

// A file opened through the direct path, as the flush reports it.
struct DirectOpenFile {
  int32_t file_no = 0;
  std::string path;
  bool secured = false;
};

class DirectPath;

// Executes requests on the card. Called by the worker thread one request at
// a time, and by the flush when the client goes away.
class DirectWorker {
 public:
  enum Outcome {
    kAnswer,  // the item is now the response: send it
    kDone,    // no response: release the item
    kKept,    // the worker keeps the item (a parked read)
  };
  virtual ~DirectWorker() = default;
  virtual Outcome execute(DirectPath& path, PLIXWorkItem* request) = 0;
  // A queued write of a client that went away: written into its open file
  // (skipped when there is none), no response.
  virtual void flushWrite(PLIXWorkItem* request) = 0;
  // The files the direct path opened, and closing one of them.
  virtual void directFiles(std::vector<DirectOpenFile>* out) = 0;
  virtual void closeFile(int32_t file_no) = 0;
  // Bytes of the card that raw writes may reach.
  virtual uint64_t cardBytes() = 0;
};

// The daemon owns one: started once the volume is loaded, stopped before it
// is unloaded; the queue-status ioctl reads getDirectQueueStatus().
class DirectPath {
 public:
  // `fifo_dir` is the device folder of the two FIFOs ("/tmp").
  explicit DirectPath(std::shared_ptr<DirectWorker> worker, std::string fifo_dir = "/tmp");
  ~DirectPath();
  DirectPath(const DirectPath&) = delete;
  DirectPath& operator=(const DirectPath&) = delete;

  // Creates the FIFOs and starts the three threads; 0, or -1.
  int startDirectWriter();
  // Stops and joins the threads; never waits on a stalled client.
  void stopDirectWriter();
  bool running() const;

  // Real-time priority for the three threads (off in tests).
  void setRealtime(bool on) { realtime_ = on; }
  // The configured queue maximum; the reader applies the larger of it and
  // kDirectQueueBytesMax.
  void setQueueSizeMax(int64_t bytes) { qsize_max_ = bytes; }
  int64_t queueBytesLimit() const;

  // Fills words 1..9 of the 10-word queue-status record; a nonzero word 0
  // starts a new statistics window afterwards.
  void getDirectQueueStatus(uint32_t status[10]);

  // Appends a finished item to the response list; -1 (item left to the
  // caller) while stopping.
  int __pushResponse(PLIXWorkItem* item);
  // Flushes queued requests: all files (file_no < 0) on both lists, or one
  // file on the event or the normal list; with `close` also closes the
  // direct files. Returns the number of items removed.
  int flushPendingRequests(int64_t file_no, bool event, bool close);
  // Caller holds requests_mutex_.
  int __flushAllRequests(int64_t file_no, PLIXWorkItem** head, PLIXWorkItem** tail, int32_t* count);
  PLIXWorkItem* __fetchRequest();
  // Merges or queues a received request; caller holds requests_mutex_.
  void queueRequestLocked(PLIXWorkItem* item);
  void recomputeQueueBytesLocked();

  // Thread bodies.
  void pipe_reader();
  void pipe_writer();
  void direct_worker();

  // List helpers (caller holds the list's mutex).
  static void __pushWorkItem(PLIXWorkItem** head, PLIXWorkItem** tail, int32_t* count, PLIXWorkItem* item);
  static PLIXWorkItem* __popWorkItem(PLIXWorkItem** head, PLIXWorkItem** tail, int32_t* count);
  static void __removeWorkItem(PLIXWorkItem** head, PLIXWorkItem** tail, int32_t* count, PLIXWorkItem* item);
  static void deleteWorkItem(PLIXWorkItem* item);

  // Device paths of the FIFOs.
  std::string requestPath() const { return fifo_dir_ + "/plixw"; }
  std::string responsePath() const { return fifo_dir_ + "/plixs"; }

  std::atomic<bool> direct_stop_{true};
  std::vector<uint8_t> discard_buffer_;

  // Guards the three request lists, their counts and queued bytes; taken
  // before a work item's mutex and the file and entry locks.
  std::mutex requests_mutex_;
  std::condition_variable requests_cond_;
  PLIXWorkItem* dfile_q_head_ = nullptr;
  PLIXWorkItem* dfile_q_tail_ = nullptr;
  int32_t dfile_q_count_ = 0;
  PLIXWorkItem* dnormal_q_head_ = nullptr;
  PLIXWorkItem* dnormal_q_tail_ = nullptr;
  int32_t dnormal_q_count_ = 0;
  PLIXWorkItem* devent_q_head_ = nullptr;
  PLIXWorkItem* devent_q_tail_ = nullptr;
  int32_t devent_q_count_ = 0;
  int64_t dnormal_q_bytes_ = 0;
  int64_t devent_q_bytes_ = 0;
  // Signalled when queued bytes were taken, for the reader's back-pressure.
  std::condition_variable space_cond_;

  // Guards the response list and its count; taken alone.
  std::mutex responses_mutex_;
  std::condition_variable responses_cond_;
  PLIXWorkItem* responses_head_ = nullptr;
  PLIXWorkItem* responses_tail_ = nullptr;
  int32_t responses_count_ = 0;

  std::atomic<uint64_t> dstat_start_us_{0};
  std::atomic<uint64_t> dstat_rx_bytes_{0};
  std::atomic<uint64_t> dstat_wr_bytes_{0};
  std::atomic<uint64_t> dstat_wr_us_{0};

 private:
  // The fuzz target drives one reader session over a file of requests.
  friend struct DirectPathFuzzAccess;
  enum SyncState { kSearching, kMatched1, kMatched2, kMatched3, kInSync };
  enum ReadResult { kReadOk, kReadEof, kReadError, kReadStopped };

  // Whether a queued item may be taken now.
  bool isDue(const PLIXWorkItem* item, uint64_t now) const;
  bool allListsEmpty() const;
  int64_t queuedBytesLocked() const;
  // Waits up to ms milliseconds for the stop; true once stopping.
  bool waitStop(int ms);
  // One reader session on an open request FIFO; returns when it must be
  // reopened or the path stops.
  void readSession(int fd);
  // Reads exactly n bytes, waiting for data without ever missing the stop.
  ReadResult readFully(int fd, uint8_t* buf, size_t n, size_t done, bool header);
  // Handles a complete header; false when the connection must be reopened.
  bool handleMessage(int fd, const uint8_t raw[kDirectHeaderSize]);
  // A write of `size` bytes at `offset` ends inside a file (or, for raw
  // writes, on the card).
  bool writeFits(uint32_t fd, uint64_t offset, uint32_t size);
  // A request refused before it was queued is answered at once.
  void refuse(PLIXWorkItem* item, uint32_t op, int32_t result);
  // Writes n bytes to the response FIFO; false when the connection broke.
  bool writeFully(int fd, const uint8_t* buf, size_t n);
  void discardResponses();
  void startThread(std::thread* t, void (DirectPath::*body)(), const char* name);

  std::shared_ptr<DirectWorker> worker_;
  std::string fifo_dir_;
  bool realtime_ = true;
  std::atomic<int64_t> qsize_max_{0};
  SyncState sync_state_ = kSearching;
  // Serialises starts (the FIFOs and the three thread objects).
  std::mutex start_mutex_;
  // Pairs with stop_cond_ for the waits that end at a stop.
  std::mutex stop_mutex_;
  std::condition_variable stop_cond_;
  std::thread reader_;
  std::thread writer_;
  std::thread worker_thread_;
};

// Creates the FIFO at a mapped path (mode 0600) unless it exists; an
// existing FIFO of ours is narrowed to 0600. 0, or -errno.
int makeDirectFifo(const std::string& mapped_path);
// Opens a FIFO of ours without following links; -1 with errno set
// (ELOOP for a link, EINVAL for something that is not a FIFO, EACCES for a
// FIFO of another user).
int openDirectFifo(const std::string& mapped_path, int flags);

}  // namespace plix
