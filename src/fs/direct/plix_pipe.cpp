// Work items, request and response lists, merging, scheduling, flushing,
// statistics and the start, stop and worker threads of the direct path.
#include "plix_pipe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "Log.h"
#include "Utils.h"
#include "clock.h"
#include "devroot.h"

#define LOG_TAG "PLIX.Direct"
#define LOG_FILE "plix_pipe"

namespace plix {

namespace {

// Log mask of the flush messages written by flushPendingRequests.
constexpr uint32_t kLogDirectFlush = 0x100004;
// Page size used by allocData both as the size from which a buffer is page-aligned and as that
// alignment.
constexpr uint32_t kDataPageBytes = 4096;

// Both write ops are counted in the received-bytes statistics, may merge, and are the only ops
// that the hold-back delays.
bool isWrite(uint32_t op) { return op == kDirectOpWrite || op == kDirectOpWriteEvent; }

// No contiguous write can merge into this item any more: even one more byte
// would reach the merge limit, or its size offset lies past its data.
bool cannotGrow(const PLIXWorkItem* item) {
  // Tested first because size_ - size_offset_ would wrap in unsigned arithmetic. Example: size_
  // 1048575 with size_offset_ 0 gives 1048576 >= kDirectMergeLimit, so the item cannot grow; size_
  // 1048000 can.
  if (item->size_offset_ > item->size_) return true;
  return static_cast<uint64_t>(item->size_ - item->size_offset_) + 1 >= kDirectMergeLimit;
}

}  // namespace

// ---- work items ----

PLIXWorkItem::~PLIXWorkItem() {
  // A buffer must be released through freeData (deleteWorkItem does this) before delete; one still
  // held here is reported with a backtrace and freed.
  if (base_ != nullptr) {
    TASSERT_FAILED("base_ == nullptr");
    printBacktrace(10);
    free(base_);
  }
}

// Runs under the item's mutex and clears every buffer field first, so a failed allocation leaves
// an item with no buffer and size 0.
int PLIXWorkItem::allocData(uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (base_ != nullptr) {
    TASSERT_FAILED("base_ == nullptr");
    free(base_);
  }
  base_ = data_ = nullptr;
  alloc_size_ = size_ = 0;
  void* p = nullptr;
  if (n >= kDataPageBytes) {
    // A payload of whole pages starts on a page, so that a card opened for
    // direct I/O takes it as it is, without a bounce copy.
    if (posix_memalign(&p, kDataPageBytes, n) != 0) p = nullptr;
  } else {
    // malloc(0) may return null, which the check below would take as a failure; a zero-byte
    // payload therefore gets 1 byte while size_ stays 0.
    p = malloc(n > 0 ? n : 1);
  }
  if (p == nullptr) return -1;
  base_ = data_ = static_cast<uint8_t*>(p);
  alloc_size_ = size_ = n;
  return 0;
}

// free(nullptr) does nothing, so this also works on an item that never had a buffer; it always
// leaves the item empty.
void PLIXWorkItem::freeData() {
  std::lock_guard<std::mutex> lock(mutex_);
  free(base_);
  base_ = data_ = nullptr;
  alloc_size_ = size_ = 0;
}

int PLIXWorkItem::appendData(const PLIXWorkItem& next) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t total = static_cast<uint64_t>(size_) + next.size_;
  if (total > alloc_size_) {
    // Grown once to what a merge can reach: a realloc per append would
    // copy the whole buffer each time.
    uint64_t room = static_cast<uint64_t>(kDirectMergeLimit) + 65536;
    uint64_t capacity = total > room ? total : room;
    auto* grown = static_cast<uint8_t*>(realloc(base_, capacity));
    if (grown == nullptr) {
      TASSERT_FAILED("new_base");
      return -1;
    }
    // realloc may move the block, so both pointers are reset to the new address.
    base_ = data_ = grown;
    alloc_size_ = static_cast<uint32_t>(capacity);
  }
  if (!(next.size_ > next.size_offset_)) TASSERT_FAILED("size > new_size_offset");
  if (!isWrite(op_)) TASSERT_FAILED("op_ == kDirectOpWrite || op_ == kDirectOpWriteEvent");
  uint32_t at = size_ - size_offset_;
  memcpy(data_ + at, next.data_, next.size_);
  size_ = at + next.size_;
  size_offset_ = next.size_offset_;
  // The hold-back counts from the last growth: a stream that keeps arriving stays held until it
  // pauses for kDirectHoldBackUs or fills up.
  queued_us_ = corva::getMonotonicTimeUsec();
  return 0;
}

// ---- lists ----

void DirectPath::__pushWorkItem(PLIXWorkItem** head, PLIXWorkItem** tail, int32_t* count, PLIXWorkItem* item) {
  // The item must not be on any list. A null tail means the list is empty, which must also show as
  // a zero count.
  if (!(item->next_ == nullptr && item->prev_ == nullptr))
    TASSERT_FAILED("work_item->next_ == nullptr && work_item->prev_ == nullptr");
  item->next_ = nullptr;
  item->prev_ = *tail;
  if (*tail != nullptr) {
    if (*head == nullptr) TASSERT_FAILED("*head_ptr != nullptr");
    (*tail)->next_ = item;
  } else {
    if (*count != 0) TASSERT_FAILED("*count_ptr == 0");
    *head = item;
  }
  *tail = item;
  // The counts let __fetchRequest compare list lengths and let the status report them without
  // walking the lists.
  ++*count;
}

// Takes the head, or returns null when the list is empty. The links are cleared because
// __pushWorkItem requires an unlinked item.
PLIXWorkItem* DirectPath::__popWorkItem(PLIXWorkItem** head, PLIXWorkItem** tail, int32_t* count) {
  PLIXWorkItem* item = *head;
  if (item == nullptr) return nullptr;
  *head = item->next_;
  if (*head != nullptr) {
    if ((*head)->prev_ != item) TASSERT_FAILED("(*head_ptr)->prev_ == work_item");
    (*head)->prev_ = nullptr;
  } else {
    if (*tail != item) TASSERT_FAILED("*tail_ptr == work_item");
    *tail = nullptr;
  }
  item->next_ = item->prev_ = nullptr;
  --*count;
  if (*count < 0) TASSERT_FAILED("*count_ptr >= 0");
  return item;
}

// Unlinks the item from anywhere in the list in constant time. The item must be on this very list;
// head and tail are moved when it sits at either end.
void DirectPath::__removeWorkItem(PLIXWorkItem** head, PLIXWorkItem** tail, int32_t* count, PLIXWorkItem* item) {
  PLIXWorkItem* next = item->next_;
  if (item->prev_ != nullptr) {
    item->prev_->next_ = next;
  } else {
    if (!(*head == item && (*head)->next_ == next))
      TASSERT_FAILED("*head_ptr == work_item && (*head_ptr)->next_ == next_work_item");
    *head = next;
  }
  if (next != nullptr) {
    next->prev_ = item->prev_;
  } else {
    if (*tail != item) TASSERT_FAILED("*tail_ptr == work_item");
    *tail = item->prev_;
  }
  item->next_ = item->prev_ = nullptr;
  --*count;
  if (*count < 0) TASSERT_FAILED("*count_ptr >= 0");
}

// The buffer is freed before delete so the destructor's check of base_ passes. A null item is
// ignored.
void DirectPath::deleteWorkItem(PLIXWorkItem* item) {
  if (item == nullptr) return;
  item->freeData();
  delete item;
}

// ---- the path ----

DirectPath::DirectPath(std::shared_ptr<DirectWorker> worker, std::string fifo_dir)
    : discard_buffer_(kDirectDiscardBufferSize), worker_(std::move(worker)), fifo_dir_(std::move(fifo_dir)) {}

// The threads are joined first so that none of them touches a list while it is freed. Every
// request still queued is then deleted without a response; responses were already dropped by
// stopDirectWriter.
DirectPath::~DirectPath() {
  stopDirectWriter();
  std::lock_guard<std::mutex> lock(requests_mutex_);
  for (auto* list : {&dfile_q_head_, &dnormal_q_head_, &devent_q_head_}) {
    PLIXWorkItem* item = *list;
    while (item != nullptr) {
      PLIXWorkItem* next = item->next_;
      deleteWorkItem(item);
      item = next;
    }
    *list = nullptr;
  }
  dfile_q_tail_ = dnormal_q_tail_ = devent_q_tail_ = nullptr;
  dfile_q_count_ = dnormal_q_count_ = devent_q_count_ = 0;
}

// True while any of the three threads was started and not yet joined.
bool DirectPath::running() const {
  return reader_.joinable() || writer_.joinable() || worker_thread_.joinable();
}

// Example: a configured 4 MiB gives 16 MiB; a configured 32 MiB gives 32 MiB.
int64_t DirectPath::queueBytesLimit() const {
  int64_t configured = qsize_max_.load();
  return configured > kDirectQueueBytesMax ? configured : kDirectQueueBytesMax;
}

// Example: a 4 KiB write with no flags queued 10 ms ago waits; after 33.333 ms, or once flagged
// dispatch-now, full, or stopping, it is taken. Requests other than writes are always due.
bool DirectPath::isDue(const PLIXWorkItem* item, uint64_t now) const {
  // The hold-back only serves merging: a write that cannot grow goes at
  // once (a client that waits for each 1 MiB answer would else lose a
  // hold-back per call).
  return now - item->queued_us_ > kDirectHoldBackUs || !isWrite(item->op_) ||
         (item->request_flags_ & kDirectWriteDispatchNow) != 0 || cannotGrow(item) || direct_stop_.load();
}

// Caller holds requests_mutex_.
bool DirectPath::allListsEmpty() const {
  return dfile_q_head_ == nullptr && dnormal_q_head_ == nullptr && devent_q_head_ == nullptr;
}

// Walks the normal and event lists on each call. The file list does not count; this total is what
// the reader's back-pressure compares with queueBytesLimit().
int64_t DirectPath::queuedBytesLocked() const {
  int64_t total = 0;
  for (const PLIXWorkItem* i = dnormal_q_head_; i != nullptr; i = i->next_) total += i->size_;
  for (const PLIXWorkItem* i = devent_q_head_; i != nullptr; i = i->next_) total += i->size_;
  return total;
}

// Refreshes the cached byte totals that the queue status reports.
void DirectPath::recomputeQueueBytesLocked() {
  int64_t normal = 0, event = 0;
  for (const PLIXWorkItem* i = dnormal_q_head_; i != nullptr; i = i->next_) normal += i->size_;
  for (const PLIXWorkItem* i = devent_q_head_; i != nullptr; i = i->next_) event += i->size_;
  dnormal_q_bytes_ = normal;
  devent_q_bytes_ = event;
}

// Caller holds requests_mutex_. A write first tries to merge into an earlier queued write; any
// request that does not merge is routed to its list, after which the worker is woken.
void DirectPath::queueRequestLocked(PLIXWorkItem* item) {
  if (isWrite(item->op_)) {
    uint64_t expected = 0;
    // The statistics window starts at the first write received; the compare-exchange leaves a
    // start that is already set in place.
    dstat_start_us_.compare_exchange_strong(expected, corva::getMonotonicTimeUsec());
    dstat_rx_bytes_ += item->size_;
  }
  // Searches back from the tail of the list the item would join for the latest item of the same op
  // and fd. Example: candidate at offset 0 with size 4096 and no size offset ends at 4096; an item
  // at offset 4096 with size 4096 merges into an 8192-byte write.
  if (isWrite(item->op_) && item->size_ > 0) {
    bool normal = item->op_ == kDirectOpWrite;
    PLIXWorkItem* candidate = normal ? dnormal_q_tail_ : devent_q_tail_;
    while (candidate != nullptr && !(candidate->op_ == item->op_ && candidate->fd_ == item->fd_))
      candidate = candidate->prev_;
    if (candidate != nullptr) {
      // The end excludes the provisional tail: offset 0, size_ 4104 and size_offset_ 8 give an end
      // of 4096.
      int64_t end = candidate->offset_ + static_cast<int64_t>(candidate->size_) -
                    static_cast<int64_t>(candidate->size_offset_);
      uint64_t merged = static_cast<uint64_t>(candidate->size_) + item->size_ - candidate->size_offset_;
      // A size offset past its own data would place the copy before the
      // buffer: such items never merge.
      bool sane = candidate->size_offset_ <= candidate->size_ && item->size_offset_ <= item->size_;
      // If appendData fails, the item is queued on its own below.
      if (end == item->offset_ && merged < kDirectMergeLimit && sane && candidate->appendData(*item) == 0) {
        // Flags of the absorbed write carry over, so a dispatch-now request is not lost by
        // merging.
        candidate->request_flags_ |= item->request_flags_;
        deleteWorkItem(item);
        // A merge that filled the item made it due: the worker may be
        // sleeping out a hold-back.
        if (cannotGrow(candidate)) requests_cond_.notify_all();
        return;
      }
      // The new item becomes the latest item of this fd and op, so the candidate can never be
      // found again; holding it back would only delay it.
      candidate->request_flags_ |= kDirectWriteDispatchNow;
    }
  }
  switch (item->op_) {
    case kDirectOpOpen:
    case kDirectOpCreate:
    case kDirectOpMove:
      __pushWorkItem(&dfile_q_head_, &dfile_q_tail_, &dfile_q_count_, item);
      break;
    // A close joins the same list as the file's writes, so it runs after them in order.
    case kDirectOpClose: {
      bool event = (item->request_flags_ & kDirectFlagEventQueue) != 0;
      PLIXWorkItem** head = event ? &devent_q_head_ : &dnormal_q_head_;
      __pushWorkItem(head, event ? &devent_q_tail_ : &dnormal_q_tail_, event ? &devent_q_count_ : &dnormal_q_count_,
                     item);
      // The file's queued writes are taken at once, ahead of the close.
      for (PLIXWorkItem* i = *head; i != nullptr; i = i->next_)
        if (i->fd_ == item->fd_) i->request_flags_ |= kDirectWriteDispatchNow;
      break;
    }
    case kDirectOpWriteEvent:
    case kDirectOpReadEvent:
      __pushWorkItem(&devent_q_head_, &devent_q_tail_, &devent_q_count_, item);
      break;
    default:
      __pushWorkItem(&dnormal_q_head_, &dnormal_q_tail_, &dnormal_q_count_, item);
      break;
  }
  // The byte totals are refreshed, and the worker is woken because a new request may be due.
  recomputeQueueBytesLocked();
  requests_cond_.notify_all();
}

// File operations come first. The event list comes next, unless the normal list is more than twice
// as long and its head has waited past the hold-back. Only list heads are examined, so a held-back
// head delays what follows it. Example: 3 event items and 8 normal items whose head is 40 ms old:
// 3 < 4, so the normal head is taken.
PLIXWorkItem* DirectPath::__fetchRequest() {
  uint64_t now = corva::getMonotonicTimeUsec();
  if (dfile_q_head_ != nullptr) return __popWorkItem(&dfile_q_head_, &dfile_q_tail_, &dfile_q_count_);
  if (devent_q_head_ != nullptr) {
    if (!(devent_q_count_ > 0)) TASSERT_FAILED("devent_q_count_ > 0");
    if (devent_q_count_ < dnormal_q_count_ / 2 && dnormal_q_head_ != nullptr &&
        now - dnormal_q_head_->queued_us_ > kDirectHoldBackUs)
      return __popWorkItem(&dnormal_q_head_, &dnormal_q_tail_, &dnormal_q_count_);
    if (isDue(devent_q_head_, now)) return __popWorkItem(&devent_q_head_, &devent_q_tail_, &devent_q_count_);
  }
  if (dnormal_q_head_ != nullptr && isDue(dnormal_q_head_, now))
    return __popWorkItem(&dnormal_q_head_, &dnormal_q_tail_, &dnormal_q_count_);
  return nullptr;
}

// Caller holds requests_mutex_. Writes with data are handed to the worker's flushWrite at once,
// still under the lock; any other matching request is dropped without a response. next is saved
// before the item is unlinked and freed.
int DirectPath::__flushAllRequests(int64_t file_no, PLIXWorkItem** head, PLIXWorkItem** tail, int32_t* count) {
  int removed = 0;
  PLIXWorkItem* item = *head;
  while (item != nullptr) {
    PLIXWorkItem* next = item->next_;
    // A negative file_no matches every item; otherwise it is compared with fd_ as an unsigned
    // 32-bit value.
    if (file_no < 0 || item->fd_ == static_cast<uint32_t>(file_no)) {
      if (isWrite(item->op_) && item->size_ > 0) {
        if (item->data_ == nullptr) TASSERT_FAILED("request->data_ != nullptr");
        else worker_->flushWrite(item);
      }
      __removeWorkItem(head, tail, count, item);
      deleteWorkItem(item);
      ++removed;
    }
    item = next;
  }
  return removed;
}

// The file list is never flushed here. Queued writes reach the worker before the files are closed,
// and the reader is woken because queued bytes fell. The closes run while requests_mutex_ is still
// held.
int DirectPath::flushPendingRequests(int64_t file_no, bool event, bool close) {
  std::lock_guard<std::mutex> lock(requests_mutex_);
  int removed = 0;
  if (file_no < 0) {
    removed += __flushAllRequests(-1, &devent_q_head_, &devent_q_tail_, &devent_q_count_);
    removed += __flushAllRequests(-1, &dnormal_q_head_, &dnormal_q_tail_, &dnormal_q_count_);
  } else if (event) {
    removed += __flushAllRequests(file_no, &devent_q_head_, &devent_q_tail_, &devent_q_count_);
  } else {
    removed += __flushAllRequests(file_no, &dnormal_q_head_, &dnormal_q_tail_, &dnormal_q_count_);
  }
  recomputeQueueBytesLocked();
  space_cond_.notify_all();
  if (!close) return removed;
  std::vector<DirectOpenFile> files;
  worker_->directFiles(&files);
  if (file_no >= 0) {
    std::vector<DirectOpenFile> one;
    for (auto& f : files)
      if (f.file_no == file_no) one.push_back(f);
    files.swap(one);
  }
  TLOG(kLogDirectFlush, "pending requests#%d, still open files#%d\n", removed, static_cast<int>(files.size()));
  for (const auto& f : files) {
    TLOG(kLogDirectFlush, "close pending file(no %d) \"%s\" %s\n", f.file_no, f.path.c_str(),
         f.secured ? "(secured)" : "");
    worker_->closeFile(f.file_no);
  }
  return removed;
}

// While stopping, the writer may already be gone, so the item is refused and the caller must free
// it.
int DirectPath::__pushResponse(PLIXWorkItem* item) {
  if (direct_stop_.load()) return -1;
  std::lock_guard<std::mutex> lock(responses_mutex_);
  __pushWorkItem(&responses_head_, &responses_tail_, &responses_count_, item);
  responses_cond_.notify_all();
  return 0;
}

// Every pending response is deleted unsent.
void DirectPath::discardResponses() {
  std::lock_guard<std::mutex> lock(responses_mutex_);
  while (PLIXWorkItem* item = __popWorkItem(&responses_head_, &responses_tail_, &responses_count_))
    deleteWorkItem(item);
  if (responses_count_ != 0) TASSERT_FAILED("responses_count_ == 0");
}

// Words: 1 and 2 are the normal and event counts, 3 is zero, 4 and 5 are their queued bytes, 6 is
// the window length in ms, 7 and 8 are bytes received and written, and 9 is the write time in ms;
// all are truncated to 32 bits. Before any write, the start is 0 and word 6 is the monotonic clock
// itself.
void DirectPath::getDirectQueueStatus(uint32_t status[10]) {
  uint64_t now = corva::getMonotonicTimeUsec();
  uint64_t start = dstat_start_us_.load();
  {
    // Counts are copied under the lock so that a query never reads a list
    // in the middle of a change.
    std::lock_guard<std::mutex> lock(requests_mutex_);
    status[1] = static_cast<uint32_t>(dnormal_q_count_);
    status[2] = static_cast<uint32_t>(devent_q_count_);
    status[4] = static_cast<uint32_t>(dnormal_q_bytes_);
    status[5] = static_cast<uint32_t>(devent_q_bytes_);
  }
  status[3] = 0;
  status[6] = static_cast<uint32_t>((start == 0 ? now : now - start) / 1000);
  status[7] = static_cast<uint32_t>(dstat_rx_bytes_.load());
  status[8] = static_cast<uint32_t>(dstat_wr_bytes_.load());
  status[9] = static_cast<uint32_t>(dstat_wr_us_.load() / 1000);
  // The reset follows the report, so the caller still receives the closing window's figures.
  if (status[0] != 0) {
    dstat_start_us_ = now;
    dstat_rx_bytes_ = 0;
    dstat_wr_bytes_ = 0;
    dstat_wr_us_ = 0;
  }
}

// ---- threads ----

bool DirectPath::waitStop(int ms) {
  // The predicate form also ends a wait whose stop was signalled before it began. stopDirectWriter
  // notifies under stop_mutex_, so the signal cannot slip in between the check and the wait.
  std::unique_lock<std::mutex> lock(stop_mutex_);
  stop_cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return direct_stop_.load(); });
  return direct_stop_.load();
}

// The thread is running before its priority is set; the priority is only applied when realtime_ is
// on.
void DirectPath::startThread(std::thread* t, void (DirectPath::*body)(), const char* name) {
  *t = std::thread(body, this);
  if (realtime_) corva::setThreadPriority(name, t->native_handle(), 99);
}

// The FIFOs are (re)created on each start; a failure is only logged. Any thread object still
// joinable refuses the start. direct_stop_ is cleared before the threads run, so their loops do
// not end at once.
int DirectPath::startDirectWriter() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  for (const std::string& p : {requestPath(), responsePath()}) {
    int err = makeDirectFifo(devroot::path(p));
    if (err < 0) TLOG(kLogWarn, "[%s] can not be created: %d(%s)\n", p.c_str(), -err, strerror(-err));
  }
  if (reader_.joinable()) {
    TLOG(kLogWarn, "direct pipe reader already started\n");
    return -1;
  }
  if (writer_.joinable()) {
    TLOG(kLogWarn, "direct pipe writer already started\n");
    return -1;
  }
  if (worker_thread_.joinable()) {
    TLOG(kLogWarn, "direct writer already started\n");
    return -1;
  }
  direct_stop_ = false;
  try {
    startThread(&reader_, &DirectPath::pipe_reader, "plix-pipe-reader");
    startThread(&writer_, &DirectPath::pipe_writer, "plix-pipe-writer");
    startThread(&worker_thread_, &DirectPath::direct_worker, "plix-direct-writer");
  } catch (const std::system_error&) {
    TLOG(kLogError, "PLIX direct threads got exception on creation\n");
    return -1;
  }
  return 0;
}

// Order: set the flag, wake the waitStop and back-pressure waiters, join the reader (which flushes
// the queued requests on exit), then the writer, then the worker, and finally drop unsent
// responses. Each notify is taken under its mutex so that a waiter between its check and its wait
// is not missed.
void DirectPath::stopDirectWriter() {
  direct_stop_ = true;
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stop_cond_.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    space_cond_.notify_all();
  }
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(responses_mutex_);
      responses_cond_.notify_all();
    }
    writer_.join();
  }
  if (worker_thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(requests_mutex_);
      requests_cond_.notify_all();
    }
    worker_thread_.join();
  }
  discardResponses();
}

// Holds requests_mutex_ except while a request executes. It exits only when stopping with every
// list empty; while stopping, isDue passes every item, so queued requests are still carried out.
void DirectPath::direct_worker() {
  std::unique_lock<std::mutex> lock(requests_mutex_);
  for (;;) {
    while (!direct_stop_.load() && allListsEmpty()) requests_cond_.wait(lock);
    if (direct_stop_.load() && allListsEmpty()) break;
    PLIXWorkItem* request = __fetchRequest();
    if (request == nullptr) {
      // Only held-back writes are queued: look again after the hold-back,
      // or as soon as a new request comes (it may flag a held-back write).
      clk::wait_us(requests_cond_, lock, kDirectHoldBackUs);
      continue;
    }
    // The popped bytes leave the totals, and the reader is woken in case it waits on
    // back-pressure.
    recomputeQueueBytesLocked();
    space_cond_.notify_all();
    // Unlocked while executing, so the reader can keep queueing and merging.
    lock.unlock();
    DirectWorker::Outcome outcome = DirectWorker::kDone;
    try {
      // An exception counts as kDone and the request is freed.
      outcome = worker_->execute(*this, request);
    } catch (const std::exception&) {
      TLOG(kLogError, "got exception when creating direct response\n");
      outcome = DirectWorker::kDone;
    }
    // The push bypasses __pushResponse, so it also happens while stopping; the writer is already
    // joined then and discardResponses frees the item. With kKept the worker owns the item and
    // nothing is done here.
    if (outcome == DirectWorker::kAnswer) {
      std::lock_guard<std::mutex> rlock(responses_mutex_);
      __pushWorkItem(&responses_head_, &responses_tail_, &responses_count_, request);
      responses_cond_.notify_all();
    } else if (outcome == DirectWorker::kDone) {
      deleteWorkItem(request);
    }
    // Relocked before the list checks at the top of the loop.
    lock.lock();
  }
}

}  // namespace plix
