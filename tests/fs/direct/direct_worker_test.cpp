// The direct worker on a volume of a card image: requests are executed one
// by one as the worker thread would, and their responses checked.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "card_volume.h"
#include "plix_direct_worker.h"
#include "plix_dirent.h"
#include "plix_file.h"
#include "plix_pbr.h"

namespace {

using plix::DirectPath;
using plix::DirectWorker;
using plix::PLIXWorkItem;

// Each test runs requests straight through PLIXDirectWorker::execute on a card image, with no
// worker thread. run() returns the request's own answer. pushed() drains every other response that
// the worker or the path put on the path's response queue, such as answers to parked reads.
class DirectWorkerTest : public cardtest::CardVolumeTest {
 protected:
  DirectWorkerTest() : CardVolumeTest("/tmp/worker.log") {}
  void SetUp() override {
    CardVolumeTest::SetUp();
    // 1 KiB clusters: a short write stays in the writer's buffer.
    ASSERT_NO_FATAL_FAILURE(openVolume(8192 + 65536, "-s 2"));
    vol_->setMountPoint("/mnt/extsd");
    worker_ = std::make_shared<plix::PLIXDirectWorker>(vol_);
    path_ = std::make_unique<DirectPath>(worker_);
    // The path is built around the worker and then handed back to it, so each holds the other.
    // TearDown detaches the worker before it destroys the path.
    worker_->attach(path_.get());
    // Responses are collected without the FIFO threads.
    path_->direct_stop_ = false;
    // The folder is made on the volume and not opened, so it takes no file number and the first
    // create still receives 3.
    ASSERT_TRUE(vol_->newEntry(vol_->root_, "DIR", true, 0));
  }
  void TearDown() override {
    // As the path does when it stops: the direct files are closed.
    path_->flushPendingRequests(-1, false, true);
    // Answers that the flush queued, such as those to parked reads, are drained and freed while
    // the path still exists.
    pushed();
    worker_->attach(nullptr);
    path_->direct_stop_ = true;
    path_.reset();
    worker_.reset();
    CardVolumeTest::TearDown();
  }

  // Builds a heap request the way the path would. The payload is copied into a buffer from
  // allocData, and an empty payload leaves no buffer. For reads, flags carries the byte count.
  static PLIXWorkItem* item(uint32_t op, uint32_t fd, int64_t offset = 0, uint32_t flags = 0,
                            const std::string& payload = std::string(), uint64_t value = 0) {
    auto* i = new PLIXWorkItem;
    i->op_ = op;
    i->fd_ = fd;
    i->offset_ = offset;
    i->request_flags_ = flags;
    i->value_ = value;
    if (!payload.empty()) {
      EXPECT_EQ(i->allocData(static_cast<uint32_t>(payload.size())), 0);
      memcpy(i->data_, payload.data(), payload.size());
    }
    return i;
  }
  // The terminating NUL is kept in the payload, so "c.bin" travels as 6 bytes.
  static std::string path(const std::string& p) { return std::string(p.c_str(), p.size() + 1); }

  // What a finished request became.
  struct Reply {
    DirectWorker::Outcome outcome = DirectWorker::kDone;
    uint32_t op = 0, fd = 0;
    int64_t offset = 0;
    uint64_t value = 0;
    int32_t result = 0;
    std::string data;
  };
  // The worker writes its status into request_flags_, so that field is read as the result. The
  // data is copied because the item may be freed right after.
  static Reply snapshot(DirectWorker::Outcome outcome, const PLIXWorkItem* i) {
    Reply r;
    r.outcome = outcome;
    r.op = i->op_;
    r.fd = i->fd_;
    r.offset = i->offset_;
    r.value = i->value_;
    r.result = static_cast<int32_t>(i->request_flags_);
    if (i->data_ != nullptr) r.data.assign(reinterpret_cast<const char*>(i->data_), i->size_);
    return r;
  }
  // Executes one request; a kept item stays with the worker.
  Reply run(PLIXWorkItem* i) {
    DirectWorker::Outcome o = worker_->execute(*path_, i);
    Reply r = snapshot(o, i);
    // A kept item is referenced by the worker until it is answered through the response queue, so
    // only the other outcomes are freed here.
    if (o != DirectWorker::kKept) DirectPath::deleteWorkItem(i);
    return r;
  }
  // Responses sent by other means than the request's own answer.
  std::vector<Reply> pushed() {
    std::vector<Reply> out;
    // The response queue belongs to the path and is shared with the worker, so it is emptied under
    // the path's mutex, one item at a time, until __popWorkItem returns null.
    std::lock_guard<std::mutex> lock(path_->responses_mutex_);
    while (PLIXWorkItem* i = DirectPath::__popWorkItem(&path_->responses_head_, &path_->responses_tail_,
                                                       &path_->responses_count_)) {
      out.push_back(snapshot(DirectWorker::kAnswer, i));
      DirectPath::deleteWorkItem(i);
    }
    return out;
  }
  int32_t create(const std::string& p, uint32_t flags = 0) {
    return run(item(plix::kDirectOpCreate, 0, 0, flags, path(p))).result;
  }
  Reply write(uint32_t fd, int64_t off, const std::string& data, uint32_t flags = plix::kWriteFlagNoPrepare) {
    return run(item(plix::kDirectOpWrite, fd, off, flags, data));
  }
  // The byte count travels in the flags field, which item() stores in request_flags_.
  Reply read(uint32_t fd, int64_t off, uint32_t n) { return run(item(plix::kDirectOpRead, fd, off, n)); }

  std::shared_ptr<plix::PLIXDirectWorker> worker_;
  std::unique_ptr<DirectPath> path_;
};

TEST_F(DirectWorkerTest, OpenAndCreateByPath) {
  // Numbers start at 3, one per opened file.
  EXPECT_EQ(create("/mnt/extsd/DIR/a.bin"), 3);
  EXPECT_EQ(create("/DIR/b.bin"), 4);
  EXPECT_EQ(create("c.bin"), -EINVAL);  // no "/"
  struct Case {
    uint32_t op;
    std::string path;
    uint32_t flags;
    int32_t result;  // 0: any file number
  } cases[] = {
      {plix::kDirectOpOpen, "/mnt/extsd/DIR/a.bin", 0, 0},
      {plix::kDirectOpOpen, "DIR/a.bin", 0, 0},  // relative to the volume's root
      {plix::kDirectOpOpen, "/mnt/extsd/DIR", 0, 0},
      {plix::kDirectOpOpen, "/mnt/extsd/DIR/none", 0, -ENOENT},
      {plix::kDirectOpOpen, "/mnt/extsd/DIR/../DIR/a.bin", 0, -EINVAL},
      {plix::kDirectOpCreate, "/mnt/extsd/NODIR/x.bin", 0, -ENOENT},
      {plix::kDirectOpCreate, "/mnt/extsd/DIR/a.bin", 0, -EEXIST},  // no second entry of a name
      {plix::kDirectOpCreate, "/mnt/extsd/DIR/./x.bin", 0, -EINVAL},
      {plix::kDirectOpCreate, "/mnt/extsd/DIR/..", 0, -EINVAL},
      {plix::kDirectOpCreate, "/mnt/extsd/DIR/a.bin/x.bin", 0, -ENOTDIR},
      {plix::kDirectOpCreate, "/mnt/extsd/DIR/", 0, -EINVAL},
      // The mount point is only a prefix when a "/" follows it.
      {plix::kDirectOpCreate, "/mnt/extsdDIR/x.bin", 0, -ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The fd 77 plays no part in a path request. Numbers 3 and 4 are already in use, so every
    // opened file must get 5 or more.
    Reply r = run(item(c.op, 77, 0, c.flags, path(c.path)));
    EXPECT_EQ(r.op, c.op);
    EXPECT_TRUE(r.data.empty());
    if (c.result == 0) {
      EXPECT_GE(r.result, 5);
    } else {
      EXPECT_EQ(r.result, c.result);
    }
  }
  EXPECT_EQ(run(item(plix::kDirectOpOpen, 0)).result, -EINVAL);  // no path
  // The refused second create must not leave another a.bin next to the first one.
  int entries = 0;
  for (const auto& c : vol_->findEntry("/DIR")->children_) entries += c->name_ == "a.bin";
  EXPECT_EQ(entries, 1);
}

TEST_F(DirectWorkerTest, UnsecuredPreallocatedFileCountsAsAbsent) {
  ASSERT_GE(create("/mnt/extsd/DIR/pre.avi"), 3);
  auto e = vol_->findEntry("/DIR/pre.avi");
  e->is_reserved_ = true;
  e->is_secured_ = false;
  EXPECT_EQ(run(item(plix::kDirectOpOpen, 0, 0, 0, path("/mnt/extsd/DIR/pre.avi"))).result, -ENOENT);
  e->is_secured_ = true;
  // The entry counts as present again once it is secured; 4 or more because create already took 3.
  EXPECT_GE(run(item(plix::kDirectOpOpen, 0, 0, 0, path("/mnt/extsd/DIR/pre.avi"))).result, 4);
  // The flag is cleared again so that the entry is a plain file when TearDown closes the direct
  // files.
  e->is_reserved_ = false;
}

TEST_F(DirectWorkerTest, CircularFlagIsIgnoredForAnOrdinaryFile) {
  int32_t fd = create("/mnt/extsd/DIR/ring.bin", plix::kDirectCreateCircular | plix::kDirectCreatePersistentCache);
  ASSERT_GE(fd, 3);
  auto e = vol_->findEntry("/DIR/ring.bin");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->is_circular_);
  EXPECT_TRUE(e->is_persistent_cache_);
  // Writing it must not divide by its empty chain.
  EXPECT_EQ(write(fd, 0, std::string(3000, 'r')).outcome, DirectWorker::kDone);
  EXPECT_EQ(read(fd, 0, 3000).data, std::string(3000, 'r'));
}

// A successful write gives kDone and no answer. A failed one becomes kDirectOpError, which echoes
// the fd, offset and value of the request, carries the negative errno as its result and has no
// data.
TEST_F(DirectWorkerTest, WritesAreSilentAndFailuresAnswerOp4) {
  int32_t fd = create("/mnt/extsd/DIR/w.bin");
  ASSERT_GE(fd, 3);
  EXPECT_EQ(write(fd, 0, "hello").outcome, DirectWorker::kDone);
  int32_t dir = run(item(plix::kDirectOpOpen, 0, 0, 0, path("/mnt/extsd/DIR"))).result;
  ASSERT_GE(dir, 3);
  struct Case {
    uint32_t fd;
    int64_t offset;
    uint32_t flags;
    uint32_t size_offset;
    int32_t result;
  } cases[] = {
      {static_cast<uint32_t>(dir), 0, plix::kWriteFlagNoPrepare, 0, -EISDIR},  // a folder's records stay
      {999, 0, plix::kWriteFlagNoPrepare, 0, -EBADF},
      {static_cast<uint32_t>(fd), -5, plix::kWriteFlagNoPrepare, 0, -EINVAL},
      {static_cast<uint32_t>(fd), 0, plix::kWriteFlagNoPrepare, 5000, -EINVAL},  // past the spare area
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // 1234 is only a marker, used to check that the error answer echoes the value.
    PLIXWorkItem* i = item(plix::kDirectOpWrite, c.fd, c.offset, c.flags, "data", 1234);
    i->size_offset_ = c.size_offset;
    Reply r = run(i);
    EXPECT_EQ(r.outcome, DirectWorker::kAnswer);
    EXPECT_EQ(r.op, plix::kDirectOpError);
    EXPECT_EQ(r.fd, c.fd);
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.value, 1234u);
    EXPECT_EQ(r.result, c.result);
    EXPECT_TRUE(r.data.empty());
  }
  EXPECT_EQ(read(dir, 0, 10).result, -EISDIR);
  EXPECT_EQ(read(fd, 0, 10).data, "hello");
}

// The file is 2500 bytes. A read from 2460 for 100 bytes is cut to the 40 bytes that were written,
// a 0-byte read succeeds, and a count of 0x7fffffff is refused.
TEST_F(DirectWorkerTest, ReadsServeUnflushedBytesAndClipAtTheWrittenEnd) {
  int32_t fd = create("/mnt/extsd/DIR/r.bin");
  ASSERT_GE(fd, 3);
  std::string data;
  for (int i = 0; i < 2500; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_EQ(write(fd, 0, data).outcome, DirectWorker::kDone);
  auto e = vol_->findEntry("/DIR/r.bin");
  EXPECT_EQ(e->real_size_, 2500);
  // Nothing of it is on the card yet: the bytes come from the buffer.
  Reply all = read(fd, 0, 2500);
  EXPECT_EQ(all.outcome, DirectWorker::kAnswer);
  EXPECT_EQ(all.result, 0);
  EXPECT_EQ(all.data, data);
  Reply tail = read(fd, 2460, 100);
  EXPECT_EQ(tail.data, data.substr(2460));
  EXPECT_EQ(read(fd, 0, 0).result, 0);
  EXPECT_EQ(read(fd, 0, 0x7fffffff).result, -EINVAL);
  // Sizes: the written end and the entry size.
  Reply real = run(item(plix::kDirectOpRealSize, fd, 0, 55));
  EXPECT_EQ(real.op, plix::kDirectOpRealSize);
  EXPECT_EQ(real.offset, 2500);
  EXPECT_EQ(real.result, 55);
  EXPECT_EQ(run(item(plix::kDirectOpFileSize, fd)).offset, e->size_);
}

// A read at the written end waits. While it waits, any other read of the same file gets -EBUSY. An
// empty write ending at 100 wakes nothing, while the 30-byte write answers the read with the 30
// bytes it wrote, although 50 were asked for.
TEST_F(DirectWorkerTest, ParkedReadIsAnsweredByTheWriteThatPassesIt) {
  int32_t fd = create("/mnt/extsd/DIR/p.bin");
  ASSERT_GE(fd, 3);
  ASSERT_EQ(write(fd, 0, std::string(100, 'x')).outcome, DirectWorker::kDone);
  EXPECT_EQ(read(fd, 100, 50).outcome, DirectWorker::kKept);
  EXPECT_NE(log().find("read (" + std::to_string(fd) + ", 50 @ 100) pending (file entry size: 100, real size: 100)"),
            std::string::npos)
      << log();
  Reply second = read(fd, 0, 10);
  EXPECT_EQ(second.result, -EBUSY);
  EXPECT_TRUE(second.data.empty());
  EXPECT_TRUE(pushed().empty());
  // A write that ends at the offset does not pass it.
  ASSERT_EQ(write(fd, 100, "").outcome, DirectWorker::kDone);
  EXPECT_TRUE(pushed().empty());
  ASSERT_EQ(write(fd, 100, std::string(30, 'y')).outcome, DirectWorker::kDone);
  auto replies = pushed();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].op, plix::kDirectOpRead);
  EXPECT_EQ(replies[0].offset, 100);
  EXPECT_EQ(replies[0].result, 0);
  EXPECT_EQ(replies[0].data, std::string(30, 'y'));
  // The file takes a new read once the parked one is answered.
  EXPECT_EQ(read(fd, 0, 2).data, "xx");
}

// The close answers the parked read with -EBADF. The unlink flag drops the file number and the
// entry, but a folder only logs the refusal. A second close of a number that is already closed is
// answered with an error.
TEST_F(DirectWorkerTest, CloseAnswersTheParkedReadAndUnlinksOnRequest) {
  int32_t fd = create("/mnt/extsd/DIR/c.bin");
  ASSERT_GE(fd, 3);
  ASSERT_EQ(write(fd, 0, "abc").outcome, DirectWorker::kDone);
  ASSERT_EQ(read(fd, 3, 10).outcome, DirectWorker::kKept);
  EXPECT_EQ(run(item(plix::kDirectOpClose, fd, 0, plix::kDirectFlagUnlink)).outcome, DirectWorker::kDone);
  auto replies = pushed();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].op, plix::kDirectOpRead);
  EXPECT_EQ(replies[0].result, -EBADF);
  EXPECT_TRUE(replies[0].data.empty());
  EXPECT_FALSE(vol_->getFile(fd));
  EXPECT_FALSE(vol_->findEntry("/DIR/c.bin"));
  EXPECT_NE(log().find("\"//DIR/c.bin\" unlink on close"), std::string::npos) << log();
  // A folder is never unlinked this way.
  int32_t dir = run(item(plix::kDirectOpOpen, 0, 0, 0, path("/mnt/extsd/DIR"))).result;
  EXPECT_EQ(run(item(plix::kDirectOpClose, dir, 0, plix::kDirectFlagUnlink)).outcome, DirectWorker::kDone);
  EXPECT_TRUE(vol_->findEntry("/DIR"));
  EXPECT_NE(log().find("\"//DIR\" unlink failed, root?0 or dir?1"), std::string::npos) << log();
  EXPECT_EQ(log().find("ASSERT"), std::string::npos) << log();
  // Closing without the bit keeps the file.
  int32_t keep = create("/mnt/extsd/DIR/k.bin");
  run(item(plix::kDirectOpClose, keep));
  EXPECT_TRUE(vol_->findEntry("/DIR/k.bin"));
  EXPECT_EQ(run(item(plix::kDirectOpClose, keep)).op, plix::kDirectOpError);
}

TEST_F(DirectWorkerTest, ClientGoneClosesItsFilesAndAnswersParkedReads) {
  int32_t fd = create("/mnt/extsd/DIR/g.bin");
  ASSERT_GE(fd, 3);
  // Nothing is written yet, so a read at 0 is parked.
  ASSERT_EQ(read(fd, 0, 10).outcome, DirectWorker::kKept);
  std::vector<plix::DirectOpenFile> files;
  worker_->directFiles(&files);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file_no, fd);
  EXPECT_EQ(files[0].path, "//DIR/g.bin");
  // Passing -1 and true closes every direct file, as the path does when it stops.
  path_->flushPendingRequests(-1, false, true);
  EXPECT_FALSE(vol_->getFile(fd));
  auto replies = pushed();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].result, -EBADF);
}

// Raw writes with the event op are answered with the number of bytes written and, in value, the
// time taken. A write must fit wholly inside the card: card-511 with 512 bytes crosses the end,
// and offsets at the card size or below zero are refused. An unaligned offset such as 4096+3 is
// accepted.
TEST_F(DirectWorkerTest, RawWritesStayOnTheCard) {
  uint64_t card = vol_->__getDeviceSize();
  ASSERT_GT(card, 0u);
  struct Case {
    int64_t offset;
    size_t size;
    int32_t result;
  } cases[] = {
      {4096 + 3, 700, 700},
      {static_cast<int64_t>(card) - 512, 512, 512},
      {static_cast<int64_t>(card) - 511, 512, -EINVAL},
      {static_cast<int64_t>(card), 1, -EINVAL},
      {-512, 512, -EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string bytes(c.size, 'R');
    Reply r = run(item(plix::kDirectOpWriteEvent, plix::kDirectRawDiskFd, c.offset, 0, bytes, 99));
    EXPECT_EQ(r.outcome, DirectWorker::kAnswer);
    EXPECT_EQ(r.op, plix::kDirectOpWriteEvent);
    EXPECT_EQ(r.result, c.result);
    EXPECT_NE(r.value, 99u);  // the duration in microseconds
    EXPECT_TRUE(r.data.empty());
    if (c.result > 0) {
      auto on_card = peekImage(static_cast<uint64_t>(c.offset), c.size);
      EXPECT_EQ(std::string(on_card.begin(), on_card.end()), bytes);
    }
  }
  // Other ops on the raw card are dropped.
  EXPECT_EQ(run(item(plix::kDirectOpRead, plix::kDirectRawDiskFd, 0, 10)).outcome, DirectWorker::kDone);
}

}  // namespace
