// Merging, routing, scheduling and flushing of queued requests, on the fake
// clock and without threads.
#include <gtest/gtest.h>


#include "Log.h"
#include "clock.h"
#include "device_tree.h"
#include "fake_worker.h"
#include "plix_pipe.h"

using namespace plix;

namespace {

using directtest::Executed;

// Drives DirectPath's queues directly on the fake clock with a fake worker and no transport
// threads; the log goes into the device tree so tests can read it.
class DirectQueueTest : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    worker_ = std::make_shared<directtest::FakeWorker>();
    path_ = std::make_unique<DirectPath>(worker_);
    path_->direct_stop_ = false;  // scheduled as while running
    log_ = tree()->path("/tmp/direct.log");
    corvaLog.redirect(log_.c_str());
  }
  void TearDown() override {
    corvaLog.redirect("/dev/stdout");
    path_.reset();
    DeviceTreeTest::TearDown();
  }

  // Builds a request as the reader would: size bytes of fill when size is non-zero, and queued_us_
  // from the fake monotonic clock in microseconds. Reads pass their byte count in flags, as
  // item(kDirectOpRead, 3, 0, 0, 0, 10) does.
  PLIXWorkItem* item(uint32_t op, uint32_t fd, int64_t offset, uint32_t size, uint32_t size_offset = 0,
                     uint32_t flags = 0, char fill = 'a') {
    auto* i = new PLIXWorkItem;
    i->op_ = op;
    i->fd_ = fd;
    i->offset_ = offset;
    i->size_offset_ = size_offset;
    i->request_flags_ = flags;
    if (size > 0) {
      EXPECT_EQ(i->allocData(size), 0);
      memset(i->data_, fill, size);
    }
    timespec ts{};
    clk::gettime(CLOCK_MONOTONIC, &ts);
    i->queued_us_ = static_cast<uint64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    return i;
  }
  // Holds requests_mutex_ around queueRequestLocked, as fetch does around __fetchRequest.
  void queue(PLIXWorkItem* i) {
    std::lock_guard<std::mutex> lock(path_->requests_mutex_);
    path_->queueRequestLocked(i);
  }
  // Takes the next due request, returning its op, fd and offset (op 0 when
  // none is due).
  Executed fetch() {
    std::lock_guard<std::mutex> lock(path_->requests_mutex_);
    PLIXWorkItem* i = path_->__fetchRequest();
    if (i == nullptr) return {0, 0, 0, 0, 0, {}};
    // Data is copied only when the item has a buffer, and the item is deleted, so fetch owns what
    // it takes.
    Executed e{i->op_, i->fd_, i->offset_, i->request_flags_, i->size_offset_,
               std::string(reinterpret_cast<char*>(i->data_), i->data_ ? i->size_ : 0)};
    DirectPath::deleteWorkItem(i);
    return e;
  }
  std::string log() { return tree()->read("/tmp/direct.log"); }

  std::shared_ptr<directtest::FakeWorker> worker_;
  std::unique_ptr<DirectPath> path_;
  std::string log_;
};

TEST_F(DirectQueueTest, ContiguousWritesMergeIntoOneItem) {
  queue(item(kDirectOpWrite, 3, 0, 1000, 16, 0x100, 'a'));
  clk::fake_advance_us(20000);
  // Starts at 984 = 1000 - 16, overwriting the first write's last 16 bytes: 984 + 500 = 1484
  // bytes, with the second write's size offset and flags.
  queue(item(kDirectOpWrite, 3, 984, 500, 8, 0x108, 'b'));
  ASSERT_EQ(path_->dnormal_q_count_, 1);
  PLIXWorkItem* merged = path_->dnormal_q_head_;
  EXPECT_EQ(merged->offset_, 0);
  EXPECT_EQ(merged->size_, 1484u);
  EXPECT_EQ(merged->size_offset_, 8u);
  EXPECT_EQ(merged->request_flags_, 0x108u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(merged->data_), merged->size_),
            std::string(984, 'a') + std::string(500, 'b'));
  // Received bytes count what arrived, 1000 + 500, not the merged size.
  EXPECT_EQ(path_->dstat_rx_bytes_.load(), 1500u);

  // The merge renewed the hold-back: not due 33333 us after the second write.
  clk::fake_advance_us(33333);
  EXPECT_EQ(fetch().op, 0u);
  clk::fake_advance_us(1);
  EXPECT_EQ(fetch().data.size(), 1484u);
}

TEST_F(DirectQueueTest, BreakInStreamQueuesAloneAndDispatchesTheEarlierAtOnce) {
  queue(item(kDirectOpWrite, 3, 0, 1000, 16));
  queue(item(kDirectOpWrite, 3, 984, 500));
  // The merged item ends at 1484, so 5000 starts a new item and the earlier one is flagged
  // dispatch-now.
  queue(item(kDirectOpWrite, 3, 5000, 100));
  ASSERT_EQ(path_->dnormal_q_count_, 2);
  EXPECT_NE(path_->dnormal_q_head_->request_flags_ & kDirectWriteDispatchNow, 0u);
  EXPECT_EQ(path_->dnormal_q_tail_->request_flags_ & kDirectWriteDispatchNow, 0u);
  Executed first = fetch();
  EXPECT_EQ(first.offset, 0);
  EXPECT_EQ(first.data.size(), 1484u);
  EXPECT_EQ(fetch().op, 0u);  // the new stream is held back
  clk::fake_advance_us(33334);
  EXPECT_EQ(fetch().offset, 5000);
}

TEST_F(DirectQueueTest, MergesStayBelowOneMebibyte) {
  struct Case {
    uint32_t first, second;
    bool merged;
  } cases[] = {{1048000, 575, true}, {1048000, 576, false}, {524288, 524288, false}};
  for (const auto& c : cases) {
    queue(item(kDirectOpWrite, 3, 0, c.first));
    queue(item(kDirectOpWrite, 3, c.first, c.second));
    EXPECT_EQ(path_->dnormal_q_count_, c.merged ? 1 : 2) << c.first << "+" << c.second;
    EXPECT_EQ((path_->dnormal_q_head_->request_flags_ & kDirectWriteDispatchNow) != 0, !c.merged);
    // Empties the queues so the next case has no neighbour to merge into.
    path_->flushPendingRequests(-1, false, false);
  }
}

TEST_F(DirectQueueTest, OnlyTheSameFileAndOpMerge) {
  queue(item(kDirectOpWrite, 3, 0, 100, 0, 0, 'a'));
  queue(item(kDirectOpWrite, 4, 100, 100, 0, 0, 'x'));       // other file, contiguous offset
  queue(item(kDirectOpWriteEvent, 3, 100, 100, 0, 0, 'e'));  // other op: event list
  // Merging finds file 3's item behind file 4's, so it is not limited to the tail.
  queue(item(kDirectOpWrite, 3, 100, 100, 0, 0, 'b'));       // continues file 3 past file 4's item
  EXPECT_EQ(path_->dnormal_q_count_, 2);
  EXPECT_EQ(path_->devent_q_count_, 1);
  EXPECT_EQ(path_->dnormal_q_head_->size_, 200u);
}

TEST_F(DirectQueueTest, SizeOffsetBeyondItsDataNeverMerges) {
  // 100 bytes with a size offset of 200 would place the next copy before
  // the buffer.
  queue(item(kDirectOpWrite, 3, 1000, 100, 200));
  // 900 = 1000 + 100 - 200 is exactly where a merge would continue, so only the size-offset rule
  // keeps them apart.
  queue(item(kDirectOpWrite, 3, 900, 100));
  EXPECT_EQ(path_->dnormal_q_count_, 2);
  EXPECT_EQ(path_->dnormal_q_head_->size_, 100u);
}

TEST_F(DirectQueueTest, WritesAreHeldBackOtherRequestsAreNot) {
  queue(item(kDirectOpWrite, 3, 0, 10));
  queue(item(kDirectOpRead, 3, 0, 0, 0, 10));
  clk::fake_advance_us(33333);
  EXPECT_EQ(fetch().op, 0u);  // the write heads the list and is not due
  clk::fake_advance_us(1);
  EXPECT_EQ(fetch().op, kDirectOpWrite);
  EXPECT_EQ(fetch().op, kDirectOpRead);

  queue(item(kDirectOpWrite, 3, 0, 10, 0, kDirectWriteDispatchNow));
  EXPECT_EQ(fetch().op, kDirectOpWrite);  // dispatch-now
  queue(item(kDirectOpWrite, 3, 0, 10));
  path_->direct_stop_ = true;             // stopping: everything is due
  EXPECT_EQ(fetch().op, kDirectOpWrite);
}

TEST_F(DirectQueueTest, AWriteThatCannotGrowIsNotHeldBack) {
  // A write is due at once when no further byte could merge: size minus size offset plus one
  // reaching 1048576. So 1048575 is due, while 1048574, or 1048576 with size offset 2 (next write
  // at 1048574), can still take one.
  struct Case {
    uint32_t op, size, size_offset;
    bool at_once;
  } cases[] = {
      {kDirectOpWrite, 1048576, 0, true},       // a whole 1 MiB chunk
      {kDirectOpWriteEvent, 1048576, 0, true},  // on the event list too
      {kDirectOpWrite, 1048575, 0, true},       // one more byte reaches the limit
      {kDirectOpWrite, 1048574, 0, false},      // one byte can still join
      {kDirectOpWrite, 1048576, 2, false},      // the next write overwrites its last two bytes
      {kDirectOpWrite, 100, 200, true},         // a size offset past its data never merges
  };
  for (const auto& c : cases) {
    queue(item(c.op, 3, 0, c.size, c.size_offset));
    Executed e = fetch();
    EXPECT_EQ(e.op, c.at_once ? c.op : 0u) << c.size << "/" << c.size_offset;
    if (!c.at_once) {
      clk::fake_advance_us(33334);
      e = fetch();
    }
    EXPECT_EQ(e.data.size(), c.size) << c.size << "/" << c.size_offset;
    EXPECT_EQ(e.flags & kDirectWriteDispatchNow, 0u);  // due by its size, not flagged
  }

  // A merge that fills the item makes it due at once, with both parts.
  queue(item(kDirectOpWrite, 3, 0, 1048000, 0, 0, 'a'));
  queue(item(kDirectOpWrite, 3, 1048000, 575, 0, 0, 'b'));
  Executed merged = fetch();
  EXPECT_EQ(merged.data, std::string(1048000, 'a') + std::string(575, 'b'));
  EXPECT_EQ(fetch().op, 0u);
}

TEST_F(DirectQueueTest, OverdueNormalGoesFirstOnlyWhileEventsAreFew) {
  struct Case {
    int events;
    uint32_t first_op;
  } cases[] = {{1, kDirectOpWrite}, {2, kDirectOpWriteEvent}};
  for (const auto& c : cases) {
    // Four writes on files 3 to 6 are overdue after 40 ms; one dispatch-now event then lets a
    // normal write go first, two put the event list first.
    for (int i = 0; i < 4; ++i) queue(item(kDirectOpWrite, 3 + i, 0, 10));
    clk::fake_advance_us(40000);
    for (int i = 0; i < c.events; ++i) queue(item(kDirectOpWriteEvent, 10 + i, 0, 10, 0, kDirectWriteDispatchNow));
    EXPECT_EQ(fetch().op, c.first_op) << c.events << " event(s)";
    path_->flushPendingRequests(-1, false, false);
  }
}

TEST_F(DirectQueueTest, FileRequestsComeFirstAndPathOpsUseTheFileList) {
  queue(item(kDirectOpWrite, 3, 0, 10, 0, kDirectWriteDispatchNow));
  queue(item(kDirectOpReadEvent, 3, 0, 0));
  queue(item(kDirectOpCreate, 0, 0, 4));
  queue(item(kDirectOpMove, 3, 0, 4));
  // Create and move go to the file list and are served first; the read event then comes before the
  // dispatch-now write queued ahead of it.
  EXPECT_EQ(path_->dfile_q_count_, 2);
  EXPECT_EQ(fetch().op, kDirectOpCreate);
  EXPECT_EQ(fetch().op, kDirectOpMove);
  EXPECT_EQ(fetch().op, kDirectOpReadEvent);
  EXPECT_EQ(fetch().op, kDirectOpWrite);
}

TEST_F(DirectQueueTest, CloseDispatchesItsFilesQueuedItemsOnItsOwnList) {
  queue(item(kDirectOpWrite, 3, 0, 10));
  queue(item(kDirectOpWrite, 4, 0, 10));
  queue(item(kDirectOpWriteEvent, 3, 0, 10));
  // A close on the normal list flags only file 3's items there: file 4's item and file 3's event
  // write stay held back.
  queue(item(kDirectOpClose, 3, 0, 0, 0, 0));  // normal list
  ASSERT_EQ(path_->dnormal_q_count_, 3);
  PLIXWorkItem* w3 = path_->dnormal_q_head_;
  EXPECT_NE(w3->request_flags_ & kDirectWriteDispatchNow, 0u);
  EXPECT_EQ(w3->next_->request_flags_ & kDirectWriteDispatchNow, 0u);              // file 4
  EXPECT_EQ(path_->devent_q_head_->request_flags_ & kDirectWriteDispatchNow, 0u);  // event list
  EXPECT_EQ(path_->dnormal_q_tail_->op_, kDirectOpClose);

  // With kDirectFlagEventQueue the close goes to the event list and flags file 3's event write
  // there.
  queue(item(kDirectOpClose, 3, 0, 0, 0, kDirectFlagEventQueue));
  EXPECT_EQ(path_->devent_q_tail_->op_, kDirectOpClose);
  EXPECT_NE(path_->devent_q_head_->request_flags_ & kDirectWriteDispatchNow, 0u);
}

TEST_F(DirectQueueTest, QueueStatusReportsAndRestartsTheWindow) {
  clk::fake_advance_us(500000);
  queue(item(kDirectOpWrite, 3, 0, 300));
  queue(item(kDirectOpWriteEvent, 3, 0, 200));
  queue(item(kDirectOpWriteEvent, 3, 1000, 100));
  path_->dstat_wr_bytes_ = 4000;
  path_->dstat_wr_us_ = 7999;
  clk::fake_advance_us(250000);
  uint32_t s[10] = {1};
  // s[1] and s[2] match the one normal and two event items, s[4] and s[5] their 300 bytes each,
  // s[7] the 600 bytes received, s[9] 7999 us truncated to 7 ms; s[6] is 250, not the 750 since
  // the clock was first advanced.
  path_->getDirectQueueStatus(s);
  EXPECT_EQ(s[1], 1u);
  EXPECT_EQ(s[2], 2u);
  EXPECT_EQ(s[3], 0u);
  EXPECT_EQ(s[4], 300u);
  EXPECT_EQ(s[5], 300u);
  EXPECT_EQ(s[6], 250u);
  EXPECT_EQ(s[7], 600u);
  EXPECT_EQ(s[8], 4000u);
  EXPECT_EQ(s[9], 7u);
  clk::fake_advance_us(10000);
  uint32_t t[10] = {0};
  // Ten ms later the window reads 10 and the byte and time totals are zero, so each call restarts
  // the window.
  path_->getDirectQueueStatus(t);
  EXPECT_EQ(t[6], 10u);
  EXPECT_EQ(t[7], 0u);
  EXPECT_EQ(t[8], 0u);
  EXPECT_EQ(t[9], 0u);
}

TEST_F(DirectQueueTest, FlushWritesQueuedDataDropsTheRestAndClosesDirectFiles) {
  worker_->addFile(3, "/DCIM/a.mp4");
  worker_->addFile(4, "/DCIM/b.mp4");
  // The fake worker reports the files as secured, which the close log lines show.
  worker_->secured_ = true;
  queue(item(kDirectOpWrite, 3, 0, 10, 0, 0, 'n'));
  queue(item(kDirectOpRead, 3, 0, 0, 0, 10));
  queue(item(kDirectOpWriteEvent, 4, 0, 5, 0, 0, 'e'));
  queue(item(kDirectOpWrite, 4, 0, 0, 0, kDirectWriteSecure));  // empty write: nothing to write
  queue(item(kDirectOpCreate, 0, 0, 4));                          // file list is kept

  // One file on one list: only its items there.
  EXPECT_EQ(path_->flushPendingRequests(4, true, false), 1);
  EXPECT_EQ(path_->devent_q_count_, 0);
  EXPECT_EQ(path_->dnormal_q_count_, 3);

  // The three normal items are taken: the 'n' write is flushed after the earlier 'e' one, the read
  // and the empty write are dropped, the create stays on the file list, and both open files are
  // closed.
  EXPECT_EQ(path_->flushPendingRequests(-1, false, true), 3);
  EXPECT_EQ(path_->dnormal_q_count_, 0);
  EXPECT_EQ(path_->dfile_q_count_, 1);
  auto flushed = worker_->flushed();
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(flushed[0].data, "eeeee");
  EXPECT_EQ(flushed[1].data, "nnnnnnnnnn");
  EXPECT_EQ(worker_->closed(), (std::vector<int32_t>{3, 4}));
  std::string text = log();
  EXPECT_NE(text.find("pending requests#3, still open files#2"), std::string::npos) << text;
  EXPECT_NE(text.find("close pending file(no 3) \"/DCIM/a.mp4\" (secured)"), std::string::npos) << text;
  EXPECT_NE(text.find("close pending file(no 4) \"/DCIM/b.mp4\" (secured)"), std::string::npos) << text;
}

}  // namespace
