// The running direct path end to end: a client on the two FIFOs of the
// device tree, the transport threads, and a fake worker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "Log.h"
#include "device_tree.h"
#include "direct_client.h"
#include "fake_worker.h"
#include "plix_pipe.h"
#include "runner.h"
#include "unique_fd.h"

using namespace plix;
using directclient::Client;
using directclient::Response;

namespace {

// Polls pred every 2 ms and returns true as soon as it holds, or false once ms milliseconds (15 s
// by default) have passed; the transport threads run on their own, so log lines and queue counts
// are awaited rather than checked once.
template <typename Pred>
bool eventually(Pred pred, int ms = 15000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Only op, fd, length and flags are set, and length is written as given, so callers can declare
// lengths that do not match the bytes that follow.
std::vector<uint8_t> header(uint32_t op, uint32_t fd, uint32_t length, uint32_t flags = 0) {
  PLIXDirectHeader h;
  h.op = op;
  h.fd = fd;
  h.length = length;
  h.flags = flags;
  std::vector<uint8_t> raw(kDirectHeaderSize);
  encodeDirectHeader(h, raw.data());
  return raw;
}

// An open request for `path`, as wire bytes.
std::vector<uint8_t> openRequest(const std::string& path) {
  // The length covers the header, the path and its NUL terminator, so "/a" gives kDirectHeaderSize
  // + 3.
  auto raw = header(kDirectOpOpen, 0, static_cast<uint32_t>(kDirectHeaderSize + path.size() + 1));
  raw.insert(raw.end(), path.begin(), path.end());
  raw.push_back(0);
  return raw;
}

// Each test gets a fresh device tree, a log file inside it, a fake worker and a DirectPath bound
// to that worker; TearDown drops the client before the path and points the log back at stdout
// before removing the tree that holds the log file.
class DirectPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<testsupport::DeviceTree>();
    log_ = tree_->path("/tmp/direct.log");
    corvaLog.redirect(log_.c_str());
    worker_ = std::make_shared<directtest::FakeWorker>();
    path_ = std::make_unique<DirectPath>(worker_);
    path_->setRealtime(false);
  }
  void TearDown() override {
    client_.reset();
    path_.reset();
    corvaLog.redirect("/dev/stdout");
    tree_.reset();
  }

  // Starts the transport threads, then connects a client to both FIFOs; tests that need only one
  // side connected call startDirectWriter and the client's connect methods themselves.
  void start() {
    ASSERT_EQ(path_->startDirectWriter(), 0);
    client_ = std::make_unique<Client>();
    ASSERT_TRUE(client_->connect());
  }
  std::string log() { return tree_->read("/tmp/direct.log"); }
  size_t count(const std::string& text) {
    std::string all = log();
    size_t n = 0;
    // The search resumes one byte after each hit, so overlapping occurrences count: "aa" is found
    // twice in "aaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // True once text appears at least times times, waiting up to the 15 s default of eventually.
  bool logged(const std::string& text, size_t times = 1) {
    return eventually([&] { return count(text) >= times; });
  }
  void sendBytes(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(client_->sendRaw(bytes.data(), bytes.size())); }

  std::unique_ptr<testsupport::DeviceTree> tree_;
  std::string log_;
  std::shared_ptr<directtest::FakeWorker> worker_;
  std::unique_ptr<DirectPath> path_;
  std::unique_ptr<Client> client_;
};

TEST_F(DirectPipeTest, RequestsAreAnsweredOverPrivateFifos) {
  start();
  // lstat rather than stat, so a symlink in either place would not pass as a FIFO; both must be
  // private to the owner.
  for (const char* p : {"/tmp/plixw", "/tmp/plixs"}) {
    struct stat st {};
    ASSERT_EQ(lstat(tree_->path(p).c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  EXPECT_TRUE(logged("pending requests#0, still open files#0"));

  Response r;
  // The first file number handed out is 3; the create answer carries no payload, so its length is
  // the bare header.
  EXPECT_EQ(client_->createFile("/mnt/extsd/DCIM/a.mp4", 0x210, &r), 3);
  EXPECT_EQ(r.header.op, kDirectOpCreate);
  EXPECT_EQ(r.header.length, kDirectHeaderSize);

  // A 40-byte read at offset 100 comes back with the offset echoed and 40 payload bytes, which the
  // fake worker fills with 'R'.
  ASSERT_TRUE(client_->read(3, 100, 40));
  ASSERT_TRUE(client_->receive(&r));
  EXPECT_EQ(r.header.op, kDirectOpRead);
  EXPECT_EQ(r.header.fd, 3u);
  EXPECT_EQ(r.header.offset, 100);
  EXPECT_EQ(r.result(), 0);
  EXPECT_EQ(r.header.length, kDirectHeaderSize + 40);
  EXPECT_EQ(r.data, std::vector<uint8_t>(40, 'R'));

  // A raw write is answered; a write into a file is not, an unknown file
  // number is answered with op 4.
  const char data[] = "0123456789";
  // The file write packs flags 0x40 and size offset 16 into one word; since it gets no answer, the
  // first response read is the raw write's and the second is the refusal of the unknown file 9.
  ASSERT_TRUE(client_->write(3, 0, data, 10, 0x40, 16));
  ASSERT_TRUE(client_->rawWrite(4096, data, 10));
  ASSERT_TRUE(client_->realSize(9));
  ASSERT_TRUE(client_->receive(&r));
  EXPECT_EQ(r.header.op, kDirectOpWrite);
  EXPECT_EQ(r.header.fd, kDirectRawDiskFd);
  EXPECT_EQ(r.result(), 10);
  ASSERT_TRUE(client_->receive(&r));
  EXPECT_EQ(r.header.op, kDirectOpError);
  EXPECT_EQ(r.header.fd, 9u);
  EXPECT_EQ(r.result(), -9);

  // done[0] is the create, whose data is the path with its NUL; the write is looked up by op and
  // fd rather than by position.
  auto done = worker_->executed();
  ASSERT_GE(done.size(), 3u);
  EXPECT_EQ(done[0].data, std::string("/mnt/extsd/DCIM/a.mp4") + '\0');
  EXPECT_EQ(done[0].flags, 0x210u);
  bool saw_write = false;
  for (const auto& e : done)
    if (e.op == kDirectOpWrite && e.fd == 3) {
      saw_write = true;
      EXPECT_EQ(e.flags, 0x40u);
      EXPECT_EQ(e.size_offset, 16u);
      EXPECT_EQ(e.data, "0123456789");
    }
  EXPECT_TRUE(saw_write);
}

TEST_F(DirectPipeTest, AWholeMebibyteWriteCrossesIntactOntoAPage) {
  start();
  // Each byte depends on its index and on its 4 KiB page number, so a page that is dropped,
  // repeated or shifted changes the comparison.
  std::vector<uint8_t> mib(1 << 20);
  for (size_t i = 0; i < mib.size(); ++i) mib[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  ASSERT_TRUE(client_->rawWrite(0, mib.data(), mib.size()));
  Response r;
  ASSERT_TRUE(client_->receive(&r));
  EXPECT_EQ(r.header.op, kDirectOpWrite);
  EXPECT_EQ(r.result(), 1 << 20);
  auto done = worker_->executed();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].data == std::string(mib.begin(), mib.end()));
  // Page-aligned for a card opened for direct I/O.
  EXPECT_TRUE(done[0].page_aligned);
  // The request FIFO takes the whole write at once.
  UniqueFd fifo(::open(tree_->path("/tmp/plixw").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  // Opening the write end without blocking succeeds only while a reader holds the FIFO open, which
  // the running transport does.
  ASSERT_TRUE(fifo.ok());
  EXPECT_GE(fcntl(fifo.get(), F_GETPIPE_SZ), 1 << 20);
}

TEST_F(DirectPipeTest, GarbageBeforeAMessageIsSkipped) {
  start();
  // Six stray bytes precede a complete open request; the reader must skip them, answer the open
  // with file number 3 and log that it is in sync again.
  std::vector<uint8_t> bytes = {0x00, 0x11, 0xFD, 0xEC, 0x00, 0xFD};
  auto req = openRequest("/a");
  bytes.insert(bytes.end(), req.begin(), req.end());
  sendBytes(bytes);
  Response r;
  ASSERT_TRUE(client_->receive(&r));
  EXPECT_EQ(r.header.op, kDirectOpOpen);
  EXPECT_EQ(r.result(), 3);
  EXPECT_TRUE(logged("data synced."));
}

TEST_F(DirectPipeTest, BrokenSyncCostsExactlyOneHeader) {
  start();
  Response r;
  ASSERT_EQ(client_->openFile("/a"), 3);  // in sync now
  // 36 bytes with a wrong first byte; a complete sync message hides at
  // byte 8. Dropping fewer than 36 bytes would take it and swallow the head
  // of the request that follows.
  std::vector<uint8_t> bad(kDirectHeaderSize, 0x55);
  bad[0] = 0x00;
  auto hidden = header(kDirectOpSync, 0, kDirectHeaderSize);
  // Bytes 8 to 35 get the first 28 bytes of the sync header, so a header read from byte 8 would
  // end 8 bytes into the open request.
  std::copy(hidden.begin(), hidden.end() - 8, bad.begin() + 8);
  auto req = openRequest("/b");
  bad.insert(bad.end(), req.begin(), req.end());
  sendBytes(bad);
  ASSERT_TRUE(client_->receive(&r));
  EXPECT_EQ(r.header.op, kDirectOpOpen);
  // File 3 went to "/a", so "/b" gets 4, and only one loss of sync is logged.
  EXPECT_EQ(r.result(), 4);
  EXPECT_EQ(count("data sync broken!"), 1u);
}

TEST_F(DirectPipeTest, ImpossibleLengthsResynchronise) {
  start();
  // Lengths below a header (0 and 35), one byte past the largest message, and the largest 32-bit
  // value; each must count as a broken sync without losing the open request sent behind it.
  const uint32_t lengths[] = {0, 35, static_cast<uint32_t>(kDirectHeaderSize + kDirectPayloadMax + 1), 0xFFFFFFFF};
  int32_t expected = 3;
  for (uint32_t length : lengths) {
    auto bytes = header(kDirectOpWrite, 3, length);
    auto req = openRequest("/f");
    bytes.insert(bytes.end(), req.begin(), req.end());
    sendBytes(bytes);
    Response r;
    ASSERT_TRUE(client_->receive(&r)) << length;
    EXPECT_EQ(r.header.op, kDirectOpOpen) << length;
    // Every open succeeds, so the answers count up 3, 4, 5, 6, and each bad length logs one loss
    // of sync, four in all.
    EXPECT_EQ(r.result(), expected++) << length;
  }
  EXPECT_EQ(count("data sync broken!"), 4u);
}

TEST_F(DirectPipeTest, UnsafeRequestsAreRefusedBeforeTheWorker) {
  start();
  // A refusal echoes fd, value and the offset 7, except a move, which answers offset -1; it
  // carries -22 and no data, and a refused write comes back as op kDirectOpError.
  struct Case {
    const char* what;
    uint32_t op, fd, flags;
    std::string payload;
    uint32_t answer_op;
    int64_t answer_offset;
  } cases[] = {
      {"unterminated create path", kDirectOpCreate, 0, 0, "/DCIM/x.mp4", kDirectOpCreate, 7},
      {"empty open path", kDirectOpOpen, 0, 0, "", kDirectOpOpen, 7},
      {"unterminated move path", kDirectOpMove, 3, 0, "/DCIM/y", kDirectOpMove, -1},
      {"size offset past the spare area", kDirectOpWrite, 3, directWriteFlagsWord(0x40, 4097), "data",
       kDirectOpError, 7},
      {"read count past the maximum", kDirectOpRead, 3, kDirectPayloadMax + 1, "", kDirectOpRead, 7},
  };
  for (const auto& c : cases) {
    PLIXDirectHeader h;
    h.op = c.op;
    h.fd = c.fd;
    h.offset = 7;
    h.value = 99;
    h.flags = c.flags;
    ASSERT_TRUE(client_->send(h, c.payload.data(), c.payload.size()));
    Response r;
    ASSERT_TRUE(client_->receive(&r)) << c.what;
    EXPECT_EQ(r.header.op, c.answer_op) << c.what;
    EXPECT_EQ(r.header.fd, c.fd) << c.what;
    EXPECT_EQ(r.header.offset, c.answer_offset) << c.what;
    EXPECT_EQ(r.header.value, 99u) << c.what;
    EXPECT_EQ(r.result(), -22) << c.what;
    EXPECT_TRUE(r.data.empty()) << c.what;
  }
  EXPECT_TRUE(worker_->executed().empty());
  // The largest size offset and read count are taken.
  worker_->addFile(3, "/DCIM/a.mp4");
  // 4096 is one below the refused 4097, and the read is answered with the full kDirectPayloadMax
  // bytes; the write is executed[0].
  ASSERT_TRUE(client_->write(3, 0, "data", 4, 0x40, 4096));
  ASSERT_TRUE(client_->read(3, 0, kDirectPayloadMax));
  Response r;
  ASSERT_TRUE(client_->receive(&r));
  EXPECT_EQ(r.data.size(), kDirectPayloadMax);
  ASSERT_TRUE(worker_->waitExecuted(2));
  EXPECT_EQ(worker_->executed()[0].size_offset, 4096u);
}

TEST_F(DirectPipeTest, WritesThatCannotLieInAFileOrOnTheCardAreRefused) {
  start();
  worker_->addFile(3, "/DCIM/a.mp4");
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // A file write must end at or below 0xFFFFFFFF (0xFFFFFFFF - 3 plus 4 bytes ends at 2^32), a raw
  // write within kCardBytes, and offset plus size must not overflow int64, as kMax - 2 plus 4
  // would.
  struct Case {
    const char* what;
    uint32_t fd;
    int64_t offset;
    uint32_t size;
  } cases[] = {
      {"negative file offset", 3, -4096, 4},
      {"file offset near the int64 limit", 3, kMax - 2, 4},
      {"second write at the int64 limit", 3, kMax, 4},
      {"file end past 4 GiB - 1", 3, 0xFFFFFFFFLL - 3, 4},
      {"negative raw offset", kDirectRawDiskFd, -512, 512},
      {"raw write past the card", kDirectRawDiskFd, directtest::FakeWorker::kCardBytes - 256, 512},
      {"raw offset near the int64 limit", kDirectRawDiskFd, kMax - 511, 512},
  };
  for (const auto& c : cases) {
    std::string data(c.size, 'w');
    PLIXDirectHeader h;
    h.op = kDirectOpWrite;
    h.fd = c.fd;
    h.offset = c.offset;
    h.flags = directWriteFlagsWord(0, 0);
    ASSERT_TRUE(client_->send(h, data.data(), data.size())) << c.what;
    Response r;
    ASSERT_TRUE(client_->receive(&r)) << c.what;
    EXPECT_EQ(r.header.op, kDirectOpError) << c.what;
    EXPECT_EQ(r.header.fd, c.fd) << c.what;
    EXPECT_EQ(r.result(), -22) << c.what;
  }
  EXPECT_TRUE(worker_->executed().empty());
  // The last byte of the largest file and of the card are taken.
  ASSERT_TRUE(client_->write(3, 0xFFFFFFFFLL - 4, "data", 4, 0, 0));
  ASSERT_TRUE(client_->write(kDirectRawDiskFd, directtest::FakeWorker::kCardBytes - 4, "data", 4, 0, 0));
  ASSERT_TRUE(worker_->waitExecuted(2));
}

TEST_F(DirectPipeTest, ReconnectionClosesTheDirectFilesOfTheLastClient) {
  start();
  ASSERT_EQ(client_->createFile("/DCIM/a.mp4", 0), 3);
  // Closing only the request side makes the transport log the disconnect; reconnecting then
  // reports file 3 as still open and closes it through the worker, and the next open gets 4.
  client_->closeRequests();
  ASSERT_TRUE(logged("disconnected"));
  ASSERT_TRUE(client_->connectRequests());
  ASSERT_TRUE(logged("pending requests#0, still open files#1"));
  EXPECT_TRUE(logged("close pending file(no 3) \"/DCIM/a.mp4\" "));
  EXPECT_EQ(worker_->closed(), (std::vector<int32_t>{3}));
  EXPECT_EQ(client_->openFile("/DCIM/a.mp4"), 4);
}

TEST_F(DirectPipeTest, PartialHeaderThenDisconnectLeavesTheNextClientInStep) {
  start();
  auto req = openRequest("/a");
  // Only the first 20 of the header's 36 bytes are sent, enough for the reader to report that it
  // is in sync.
  req.resize(20);
  sendBytes(req);
  ASSERT_TRUE(logged("data synced."));
  client_->closeRequests();
  ASSERT_TRUE(logged("disconnected"));
  ASSERT_TRUE(client_->connectRequests());
  // The new client's open gets file 3 and is the only request executed, so the 20 stale bytes were
  // dropped rather than prefixed to its header.
  EXPECT_EQ(client_->openFile("/b"), 3);
  EXPECT_EQ(worker_->executed().size(), 1u);
}

TEST_F(DirectPipeTest, ResponsesWaitForAReaderAndKeepTheirOrder) {
  ASSERT_EQ(path_->startDirectWriter(), 0);
  client_ = std::make_unique<Client>();
  ASSERT_TRUE(client_->connectRequests());
  for (const char* p : {"/a", "/b", "/c"}) ASSERT_TRUE(client_->open(p));
  ASSERT_TRUE(worker_->waitExecuted(3));
  // With only the request FIFO connected, all three answers must sit in the queue before any
  // reader exists; they then arrive in request order.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(path_->responses_mutex_);
    return path_->responses_count_ == 3;
  }));
  ASSERT_TRUE(client_->connectResponses());
  for (int32_t no : {3, 4, 5}) {
    Response r;
    ASSERT_TRUE(client_->receive(&r));
    EXPECT_EQ(r.result(), no);
  }
}

TEST_F(DirectPipeTest, FailedResponseWriteDiscardsTheQueuedResponses) {
  start();
  ASSERT_EQ(client_->openFile("/a"), 3);  // the writer is connected
  // With the response FIFO closed, the writer's next write fails.
  client_->closeResponses();
  {
    std::lock_guard<std::mutex> lock(path_->responses_mutex_);
    for (int i = 0; i < 3; ++i) {
      // Handed to the queue and never freed by the test; the failed write empties the queue of
      // them.
      auto* item = new PLIXWorkItem;
      item->op_ = kDirectOpOpen;
      item->request_flags_ = 100 + i;
      DirectPath::__pushWorkItem(&path_->responses_head_, &path_->responses_tail_, &path_->responses_count_, item);
    }
    path_->responses_cond_.notify_all();
  }
  ASSERT_TRUE(logged("write error 32("));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(path_->responses_mutex_);
    return path_->responses_count_ == 0;
  }));
  ASSERT_TRUE(client_->connectResponses());
  Response r;
  // After reconnecting, only the new open's answer arrives; a further receive times out after 200
  // ms, so none of the three discarded items was sent.
  EXPECT_EQ(client_->openFile("/b", &r), 4);
  EXPECT_FALSE(client_->receive(&r, 200));
}

TEST_F(DirectPipeTest, StopNeverWaitsForAStalledClient) {
  start();
  // The client neither reads its responses nor finishes its header.
  worker_->addFile(3, "/a");
  // Four 64 KiB reads produce 256 KiB of answers the client never takes, and a 10-byte partial
  // header leaves the reader waiting for the rest.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client_->read(3, 0, 65536));
  ASSERT_TRUE(worker_->waitExecuted(4));
  auto partial = openRequest("/a");
  partial.resize(10);
  sendBytes(partial);
  ASSERT_TRUE(logged("read got EAGAIN"));
  // Stop runs on its own thread so that a hang shows as a timeout after 10 s.
  auto stopped = std::async(std::launch::async, [&] { path_->stopDirectWriter(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(path_->running());
}

TEST_F(DirectPipeTest, FifoPathsThatAreNotOurFifosAreNeverUsed) {
  struct Case {
    const char* what;
    std::function<void(testsupport::DeviceTree&)> prepare;
    const char* message;
  } cases[] = {
      {"response path is a regular file",
       [](testsupport::DeviceTree& t) { t.write("/tmp/plixs", "keep"); },
       "[/tmp/plixs] open plix->corva writer error: 22("},
      {"response path is a link to a file",
       [](testsupport::DeviceTree& t) {
         t.write("/tmp/other", "keep");
         ASSERT_EQ(symlink(t.path("/tmp/other").c_str(), t.path("/tmp/plixs").c_str()), 0);
       },
       "[/tmp/plixs] open plix->corva writer error: 40("},
      {"request path is a link to a FIFO",
       [](testsupport::DeviceTree& t) {
         ASSERT_EQ(mkfifo(t.path("/tmp/otherfifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink(t.path("/tmp/otherfifo").c_str(), t.path("/tmp/plixw").c_str()), 0);
       },
       "[/tmp/plixw] open receiver error: 40("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // TearDown then SetUp gives each case a fresh tree, log and DirectPath; the fixture's own
    // TearDown cleans up after the last case.
    TearDown();
    SetUp();
    c.prepare(*tree_);
    // startDirectWriter still returns 0; the failure shows only in the log, where the existing
    // path is refused and creating the FIFO fails as well.
    ASSERT_EQ(path_->startDirectWriter(), 0);
    EXPECT_TRUE(logged(c.message)) << log();
    EXPECT_TRUE(logged("can not be created: 17("));
    worker_->addFile(3, "/a");
    // A response is queued and given time to be written, to show that nothing goes out through the
    // wrong path.
    auto* item = new PLIXWorkItem;
    item->op_ = kDirectOpOpen;
    ASSERT_EQ(path_->__pushResponse(item), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    path_->stopDirectWriter();
    // Only the link-to-file case creates /tmp/other; its content must survive, as must the regular
    // file of the first case.
    if (tree_->exists("/tmp/other")) {
      EXPECT_EQ(tree_->read("/tmp/other"), "keep");
    }
    if (std::string(c.what).find("regular") != std::string::npos) {
      EXPECT_EQ(tree_->read("/tmp/plixs"), "keep");
    }
  }
}

TEST_F(DirectPipeTest, ReaderHoldsBackWhileTheQueueIsFull) {
  start();
  worker_->addFile(3, "/a");
  // With the gate closed the worker blocks on its first request, the realSize of file 3.
  worker_->setGate(false);
  // The worker is stuck in its first request; 24 separate 1 MiB writes
  // follow it.
  ASSERT_TRUE(client_->realSize(3));
  std::vector<uint8_t> mib(1 << 20, 'w');
  // Writes run on another thread because the client blocks once the transport stops reading;
  // offsets 4 MiB apart keep them from merging, so each queues as its own 1 MiB item.
  auto sent = std::async(std::launch::async, [&] {
    for (int i = 0; i < 24; ++i)
      if (!client_->write(3, static_cast<int64_t>(i) * 4 * (1 << 20), mib.data(), mib.size())) return false;
    return true;
  });
  auto queued = [&] {
    std::lock_guard<std::mutex> lock(path_->requests_mutex_);
    return path_->dnormal_q_bytes_;
  };
  // The queue fills past 16 MiB, yet the sender is still blocked 300 ms later and the queue stays
  // within 17 MiB; once the gate opens, the realSize and 24 writes make 25 executed requests.
  ASSERT_TRUE(eventually([&] { return queued() > 16 * (1 << 20); }));
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_LE(queued(), 17 * (1 << 20));
  worker_->setGate(true);
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(worker_->waitExecuted(25, 20000));
}

TEST_F(DirectPipeTest, CommandLineClientDrivesASession) {
  ASSERT_EQ(path_->startDirectWriter(), 0);
  // The command-line tool is reached through a link inside the device tree.
  ASSERT_EQ(symlink(PLIXDIRECT_PATH, tree_->path("/system/bin/plixdirect").c_str()), 0);
  tree_->write("/tmp/data.bin", "0123456789");
  std::string out;
  // Commands are separated by ","; the % arguments address the file the create returned, as fd=3
  // in the output shows.
  int status = runner::exec({"/system/bin/plixdirect", "create", "DCIM/a.mp4", "0x210", ",", "write", "%", "0",
                             "/tmp/data.bin", ",", "read", "%", "0", "5", ",", "realsize", "%", ",", "close", "%"},
                            false, &out);
  EXPECT_EQ(runner::exit_code(status), 0) << out;
  // Three lines, for create, read and realsize; the write and the close add none.
  EXPECT_EQ(out,
            "op=6 fd=0 offset=0 value=0 result=3 bytes=0\n"
            "op=7 fd=3 offset=0 value=0 result=0 bytes=5\n"
            "op=9 fd=3 offset=1234 value=0 result=0 bytes=0\n");
  // The close may reach the worker later, so it is awaited; executed then holds create, write,
  // read, realsize and close.
  ASSERT_TRUE(eventually([&] { return worker_->closed() == std::vector<int32_t>{3}; }));
  auto done = worker_->executed();
  ASSERT_EQ(done.size(), 5u);
  EXPECT_EQ(done[0].flags, 0x210u);
  EXPECT_EQ(done[1].data, "0123456789");
  EXPECT_EQ(done[4].op, kDirectOpClose);
}

}  // namespace

namespace {

TEST_F(DirectPipeTest, TheReaderThreadHandsEachAnswerToItsCaller) {
  start();
  std::mutex mutex;
  std::vector<Response> unclaimed;
  // Answers that no waiting call claims go to the first callback, collected under mutex.
  ASSERT_TRUE(client_->startReader(
      [&](const Response& r) {
        std::lock_guard<std::mutex> lock(mutex);
        unclaimed.push_back(r);
      },
      nullptr));
  // Creates from several threads: each caller gets its own file number.
  std::vector<int32_t> got(4, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { got[i] = client_->createFile("/DCIM/t" + std::to_string(i) + ".mp4", 0); });
  for (auto& t : threads) t.join();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int32_t>{3, 4, 5, 6}));
  // A failed write is answered later, to nobody in particular.
  ASSERT_TRUE(client_->write(99, 0, "x", 1));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !unclaimed.empty();
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(unclaimed[0].header.op, kDirectOpError);
  EXPECT_EQ(unclaimed[0].header.fd, 99u);
}

TEST_F(DirectPipeTest, ADaemonThatWentAwayGivesEpipeNotSigpipe) {
  start();
  std::atomic<bool> lost{false};
  ASSERT_TRUE(client_->startReader(nullptr, [&] { lost = true; }));
  ASSERT_EQ(client_->createFile("/DCIM/a.mp4", 0), 3);
  path_->stopDirectWriter();
  // SIGPIPE keeps its default action: were it raised, the test would die.
  EXPECT_TRUE(eventually([&] { return lost.load(); }));
  bool sent = true;
  // The loop stops at the first failed write, so errno below still belongs to it.
  for (int i = 0; i < 100 && sent; ++i) sent = client_->write(3, 0, "data", 4);
  EXPECT_FALSE(sent);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_TRUE(client_->lost());
  // With the daemon gone, a create waits out its 200 ms and returns kNoAnswer.
  EXPECT_EQ(client_->createFile("/DCIM/b.mp4", 0, nullptr, 200), directclient::kNoAnswer);
}

TEST_F(DirectPipeTest, ACallThatGetsNoAnswerGivesUpAfterItsTimeOut) {
  start();
  ASSERT_TRUE(client_->startReader(nullptr, nullptr));
  // The closed gate keeps the worker from answering, so the create returns kNoAnswer after 200 ms;
  // reopening the gate lets the stuck request finish before teardown.
  worker_->setGate(false);
  EXPECT_EQ(client_->createFile("/DCIM/a.mp4", 0, nullptr, 200), directclient::kNoAnswer);
  worker_->setGate(true);
}

}  // namespace
