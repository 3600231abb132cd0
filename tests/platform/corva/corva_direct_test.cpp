// The stand-in recording through the card daemon's direct path, without a
// card: the daemon's own FIFO threads in front of a worker that records the
// requests and answers like the real one.
#include <algorithm>

#include "corva_fixture.h"
#include "direct_client.h"
#include "fake_worker.h"
#include "plix_pipe.h"

namespace {

using corvatest::CorvaTest;
using corvatest::kStreamHeader;
using directtest::Executed;

constexpr uint32_t kChunk = 4096;

class CorvaDirectTest : public CorvaTest {
 protected:
  void SetUp() override {
    CorvaTest::SetUp();
    worker_ = std::make_shared<directtest::FakeWorker>();
    path_ = std::make_unique<plix::DirectPath>(worker_);
    path_->setRealtime(false);
    ASSERT_EQ(path_->startDirectWriter(), 0);
    corva::sim::setSink(corva::sim::Sink::kDirect);
    corva::sim::setDirectTimeoutMs(5000);
  }
  void TearDown() override {
    worker_->setGate(true);
    corva::sim::reset();
    path_.reset();
    CorvaTest::TearDown();
  }
  std::shared_ptr<corva::Object> directRecorder(const char* overwrite = "0", const char* persistent = "0") {
    EXPECT_EQ(corva::initialize({{"plix-write-chunk-size", std::to_string(kChunk)},
                                 {"plix-overwrite-if-exist", overwrite}}),
              0);
    auto map = recorderMap();
    map["enable-persistent-cache"] = persistent;
    return corva::createRecorder("/mnt/extsd/AlwaysMovie", map);
  }
  // The requests of one file number, once `n` requests were executed.
  std::vector<Executed> requestsOf(uint32_t fd) {
    std::vector<Executed> out;
    for (const auto& e : worker_->executed())
      if (e.fd == fd && e.op != plix::kDirectOpCreate) out.push_back(e);
    return out;
  }
  // The create of `path` and the file number it got (creates are numbered
  // from 3 in order).
  uint32_t createdAs(const std::string& path, uint32_t flags = 0) {
    uint32_t no = 3;
    for (const auto& e : worker_->executed()) {
      if (e.op != plix::kDirectOpCreate) continue;
      if (e.data == path + std::string(1, '\0')) {
        EXPECT_EQ(e.flags, flags) << "create flags";
        return no;
      }
      ++no;
    }
    return 0;
  }
  bool waitFor(const std::function<bool()>& pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Checks one clip's requests: secured header, data in order on the
  // queue, header rewrite, close; returns the data bytes.
  uint64_t checkClip(uint32_t fd, bool event) {
    std::vector<Executed> r;
    EXPECT_TRUE(waitFor([&] {
      r = requestsOf(fd);
      return !r.empty() && r.back().op == plix::kDirectOpClose;
    })) << "no close for " << fd;
    uint32_t write_op = event ? plix::kDirectOpWriteEvent : plix::kDirectOpWrite;
    EXPECT_GE(r.size(), 4u);
    if (r.size() < 4) return 0;
    EXPECT_EQ(r.front().op, write_op);
    EXPECT_EQ(r.front().offset, 0);
    EXPECT_EQ(r.front().flags, plix::kWriteFlagMHDR | plix::kDirectWriteSecure);
    EXPECT_EQ(r.front().data.size(), corva::sim::kClipHeaderSize);
    const Executed& rewrite = r[r.size() - 2];
    EXPECT_EQ(rewrite.op, write_op);
    EXPECT_EQ(rewrite.offset, 0);
    EXPECT_EQ(rewrite.flags & (plix::kWriteFlagMHDR | plix::kDirectWriteSecure), plix::kWriteFlagMHDR);
    EXPECT_EQ(r.back().op, plix::kDirectOpClose);
    EXPECT_EQ(r.back().flags & plix::kDirectFlagEventQueue, event ? plix::kDirectFlagEventQueue : 0u);
    int64_t next = static_cast<int64_t>(corva::sim::kClipHeaderSize);
    for (size_t i = 1; i + 2 < r.size(); ++i) {
      EXPECT_EQ(r[i].op, write_op);
      EXPECT_EQ(r[i].offset, next) << "data write " << i << " out of order";
      EXPECT_EQ(r[i].flags & (plix::kWriteFlagMHDR | plix::kDirectWriteSecure), 0u);
      next += static_cast<int64_t>(r[i].data.size());
    }
    return static_cast<uint64_t>(next) - corva::sim::kClipHeaderSize;
  }

  std::shared_ptr<directtest::FakeWorker> worker_;
  std::unique_ptr<plix::DirectPath> path_;
};

TEST_F(CorvaDirectTest, ClipsGoThroughTheDirectPathOnTheirQueues) {
  auto rec = directRecorder();
  ASSERT_TRUE(rec);
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  // On the device a second passes before the first data; the daemon merges
  // contiguous writes still queued, so the header is let through first.
  ASSERT_TRUE(waitFor([&] { return !requestsOf(3).empty(); }));
  corva::sim::step(2000);
  const std::string event = "/mnt/extsd/EventMovie/event_1.mp4";
  ASSERT_EQ(corva::startEventRecording(rec, event, kStreamHeader, 18), 0);
  ASSERT_TRUE(waitFor([&] { return !requestsOf(4).empty(); }));
  corva::sim::step(1000);
  ASSERT_EQ(corva::stopRecording(rec), 0);

  uint32_t normal_fd = createdAs("/mnt/extsd/AlwaysMovie/alwa_20240307_080509_D.mp4");
  uint32_t event_fd = createdAs(event);
  ASSERT_NE(normal_fd, 0u);
  ASSERT_NE(event_fd, 0u);
  // Three seconds of the normal clip, one of the event clip, all of it.
  uint64_t normal_bytes = checkClip(normal_fd, false);
  uint64_t event_bytes = checkClip(event_fd, true);
  EXPECT_EQ(normal_bytes + corva::sim::kClipHeaderSize, obs_->ex().normal.file);
  EXPECT_GT(event_bytes, 12000u);
  EXPECT_LT(event_bytes, normal_bytes);
  // Whole chunks go out as they fill.
  EXPECT_TRUE(journaled(corva::format("direct write fd=%u off=512 len=%u flags=0x0 queue=normal", normal_fd, kChunk)));
  EXPECT_TRUE(journaled(corva::format("direct close fd=%u flags=0x1", event_fd)));
}

TEST_F(CorvaDirectTest, CreateFlagsFollowTheMaps) {
  auto rec = directRecorder("1", "1");
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  EXPECT_NE(createdAs("/mnt/extsd/AlwaysMovie/alwa_20240307_080509_D.mp4",
                      plix::kDirectCreateReplace | plix::kDirectCreatePersistentCache),
            0u);
}

TEST_F(CorvaDirectTest, AFailedWriteEndsTheClipWithTheSimsErrorReport) {
  auto rec = directRecorder();
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  corva::sim::step(1000);
  uint64_t front = obs_->ex().normal.front;
  // The card loses the file: its next writes are answered with op 4.
  worker_->closeFile(3);
  corva::sim::step(1000);
  ASSERT_TRUE(waitFor([&] { return journaled("direct failure fd=3 op=4 result=-9"); }));
  corva::sim::step(1000);
  EXPECT_TRUE(obs_->has("error 301 0"));
  EXPECT_TRUE(journaled("file write failed"));
  // The sizes stop growing, so the recorders' stall checks see it.
  front = obs_->ex().normal.front;
  corva::sim::step(2000);
  EXPECT_EQ(obs_->ex().normal.front, front);
  EXPECT_TRUE(corva::isRecorderRecording(rec));
}

TEST_F(CorvaDirectTest, ADirectPathThatDoesNotAnswerFailsTheStart) {
  corva::sim::setDirectTimeoutMs(300);
  auto rec = directRecorder();
  worker_->setGate(false);
  EXPECT_LT(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  EXPECT_FALSE(corva::isRecorderRecording(rec));
  EXPECT_TRUE(journaled("-> no answer"));
  // The late answer's file is closed again.
  worker_->setGate(true);
  EXPECT_TRUE(waitFor([&] { return !worker_->closed().empty(); }));
}

TEST_F(CorvaDirectTest, ALostConnectionIsReportedAndNeverKillsTheProcess) {
  auto rec = directRecorder();
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  corva::sim::step(1000);
  // The daemon goes away: its FIFO ends close.
  path_->stopDirectWriter();
  corva::sim::step(1000);
  corva::sim::step(1000);
  ASSERT_TRUE(waitFor([&] {
    corva::sim::step(1000);
    return obs_->has("error 302 0");
  }));
  EXPECT_TRUE(journaled("direct connection lost") || journaled("-> not sent"));
  uint64_t front = obs_->ex().normal.front;
  corva::sim::step(2000);
  EXPECT_EQ(obs_->ex().normal.front, front);
}

}  // namespace
