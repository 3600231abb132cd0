// Recording of encoded frames: file names, contents, the clock, the bound
// on jobs in flight and failed writes.
#include <sched.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <csignal>
#include <filesystem>
#include <future>

#include "engine_fixture.h"
#include "frame_recording.h"

namespace fs = std::filesystem;

namespace {

TEST(RecordFileName, FollowsTheRule) {
  struct Case {
    const char* dir;
    uint64_t s;
    uint32_t ns;
    uint32_t number;
    const char* want;
  };
  // Seconds are padded to five digits and widen past that (100000). Nanoseconds are cut to
  // milliseconds (345678900 gives 345). The number keeps its last three digits (107 gives 007, 100
  // gives 000). The directory is joined with '/' as given, so a trailing slash doubles.
  const std::vector<Case> cases = {
      {"/mnt/extsd", 12, 345678900, 107, "/mnt/extsd/00012.345-007.jpg"},
      {"/mnt/extsd", 0, 0, 0, "/mnt/extsd/00000.000-000.jpg"},
      {"/mnt/extsd", 3, 250000000, 12, "/mnt/extsd/00003.250-012.jpg"},
      {"/mnt/extsd/", 3, 250000000, 12, "/mnt/extsd//00003.250-012.jpg"},
      {"/r", 100000, 999999999, 99, "/r/100000.999-099.jpg"},
      {"/r", 1, 0, 100, "/r/00001.000-000.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(lensport::record_file_name(c.dir, c.s, c.ns, c.number), c.want);
}

class RecordingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Only 640x480 is offered, so an MJPG commit of frame 1 below means 640x480.
    sim.capture("/dev/video0")->sizes = {lensport::sim::discrete_size(640, 480)};
    config.record.enable = true;
    config.record.directory = "/mnt/extsd/rec";
    fs::create_directories(tree()->path("/mnt/extsd/rec"));
    // Each frame the host receives moves the fake clock on by 66666 µs. Record names therefore
    // step 000, 066, 133 in milliseconds.
    sim.on_host_frame = [](const uint8_t*, size_t, const v4l2_pix_format&) { clk::fake_advance_us(66666); };
  }
  // MJPG 640x480 (format 2, frame 1).
  void stream(uint8_t format = 2) {
    // A test may call stream() again after a stop; the engine is only started when none exists
    // yet.
    ASSERT_TRUE(engine || start_quiet());
    // The 34-byte streaming control carries the format index in byte 2 and the frame index in byte
    // 3. The setup is a class SET_CUR (0x21, 0x01) on the commit selector (0x0200) of interface 1.
    std::vector<uint8_t> control(34, 0);
    control[2] = format;
    control[3] = 1;
    sim.queue_setup("/dev/video1", 0x21, 0x01, 0x0200, 0x0001, 34);
    sim.queue_data("/dev/video1", 34, control);
    sim.queue_event("/dev/video1", UVC_EVENT_STREAMON);
    captured([&] { ASSERT_TRUE(run()); });
    ASSERT_TRUE(engine->streaming());
  }
  std::string frames(uint32_t n) {
    sim.add_frames(n);
    return captured([&] {
      (void)run();
      engine->pool().drain();  // the jobs' lines belong to this step
    });
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    // Sorted, so the comparisons do not depend on directory iteration order.
    for (const auto& e : fs::directory_iterator(tree()->path("/mnt/extsd/rec"))) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RecordingTest, NamesTimesAndASecondStream) {
  stream();
  frames(3);
  // Frame times 0, 66.666 and 133.332 ms give .000, .066 and .133, with numbers 000 to 002.
  EXPECT_EQ(files(), (std::vector<std::string>{"00000.000-000.jpg", "00000.066-001.jpg", "00000.133-002.jpg"}));
  const std::string first = tree()->read("/mnt/extsd/rec/00000.000-000.jpg");
  sim.queue_event("/dev/video1", UVC_EVENT_STREAMOFF);
  captured([&] { (void)run(); });
  // A stream-off by itself leads to no sync call in the simulation.
  EXPECT_EQ(sim.syncs(), 0);
  stream();
  frames(1);
  // The second stream starts again at 00000 and 000 and overwrites.
  EXPECT_EQ(files().size(), 3u);
  EXPECT_NE(tree()->read("/mnt/extsd/rec/00000.000-000.jpg"), first);
}

TEST_F(RecordingTest, ClockSetBackSkipsRecordingButCounts) {
  stream();
  frames(1);
  struct timespec now{};
  clk::gettime(CLOCK_REALTIME, &now);
  // Moving the real-time clock ten seconds back makes the next two frames unrecordable. They are
  // still counted, so frame_counter reaches 3 with one file.
  clk::fake_set(CLOCK_REALTIME, {now.tv_sec - 10, now.tv_nsec});
  frames(2);
  EXPECT_EQ(files().size(), 1u);
  EXPECT_EQ(engine->stream()->frame_counter, 3u);
  clk::fake_set(CLOCK_REALTIME, {now.tv_sec + 5, 0});
  frames(1);
  const std::vector<std::string> names = files();
  ASSERT_EQ(names.size(), 2u);
  // After the clock moves forward, the fourth frame is written as number 003, which proves the
  // skipped frames kept the counter running.
  EXPECT_EQ(names[1].substr(names[1].size() - 7), "003.jpg");
}

TEST_F(RecordingTest, PassThroughWritesNothing) {
  // Format 1 is the uncompressed pass-through, so there is no encoded frame to record.
  stream(1);
  frames(2);
  EXPECT_TRUE(files().empty());
}

TEST_F(RecordingTest, FileHoldsBothPartsAndDecodes) {
  codecsim::split_at(700);
  stream();
  frames(1);
  const std::string file = tree()->read("/mnt/extsd/rec/00000.000-000.jpg");
  // The file must be longer than the 700-byte split point and still decode, so both parts were
  // written in order.
  ASSERT_GT(file.size(), 700u);
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  EXPECT_EQ(tjDecompressHeader3(d, reinterpret_cast<const unsigned char*>(file.data()), file.size(), &w, &h, &sub, &cs),
            0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  tjDestroy(d);
  // Every frame taken from the encoder has been given back once the jobs are drained.
  EXPECT_EQ(codecsim::counters().outstanding, 0);
}

TEST_F(RecordingTest, MissingDirectoryWarnsAndStreamingGoesOn) {
  config.record.directory = "/mnt/extsd/missing";
  stream();
  const std::string out = frames(2);
  // Two frames were sent, yet the output holds exactly one warning, for the first file.
  EXPECT_EQ(out,
            "[WARN] Cannot write record file /mnt/extsd/missing/00000.000-000.jpg: No such file or directory\n");
  // Streaming carries on after the failed write: both frames are counted.
  EXPECT_EQ(engine->stream()->frame_counter, 2u);
  EXPECT_EQ(codecsim::counters().outstanding, 0);
}

TEST_F(RecordingTest, FailedWriteRemovesThePartialFile) {
  stream();
  // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes the write fail with EFBIG ("File too
  // large") instead of killing the test process.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved{}, small{};
  getrlimit(RLIMIT_FSIZE, &saved);
  small = saved;
  small.rlim_cur = 2000;  // a picture is larger; the log lines are not
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string out = frames(1);
  // The limit is restored before any check, so a failing expectation cannot leave it in place.
  setrlimit(RLIMIT_FSIZE, &saved);
  // A failed write leaves no truncated picture behind in the directory.
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(out, "[WARN] Cannot write record file /mnt/extsd/rec/00000.000-000.jpg: File too large\n");
}

TEST_F(RecordingTest, JobsInFlightAreBounded) {
  // The process is pinned to its first allowed CPU only while the engine starts, and the pool then
  // has exactly one worker (asserted below). The affinity is restored at once afterwards.
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const bool started = start_quiet();
  sched_setaffinity(0, sizeof saved, &saved);
  ASSERT_TRUE(started);
  ASSERT_EQ(engine->pool_workers(), 1u);
  stream();
  // Hold the only worker.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // This job blocks the only worker, so every record job queues behind it until the promise is
  // set.
  engine->pool().submit(lensport::TaskPool::Job([gate] { gate.wait(); }));
  sim.add_frames(6);
  int max_outstanding = 0;
  const std::string out = captured([&] {
    // The loop stops after 100 iterations in case the simulation never goes idle.
    for (int i = 0; i < 100 && !sim.idle(); ++i) {
      (void)engine->run_once();
      max_outstanding = std::max(max_outstanding, codecsim::counters().outstanding);
    }
  });
  release.set_value();
  engine->pool().drain();
  EXPECT_LE(max_outstanding, 3);  // the bound (2) plus the frame in hand
  // With the worker held, frames 0 and 1 wait as jobs, which fills the bound of 2. Frames 2 to 5
  // are dropped, and only the first drop is warned about.
  EXPECT_EQ(files(), (std::vector<std::string>{"00000.000-000.jpg", "00000.066-001.jpg"}));
  EXPECT_EQ(out, "[WARN] Recording falls behind: frame 2 not recorded\n");
  frames(1);
  // The seventh frame is number 6 at 6 × 66666 µs = 399996 µs, which gives 00000.399-006.
  EXPECT_EQ(files().back(), "00000.399-006.jpg");
}

TEST_F(RecordingTest, DroppedJobsReleaseTheirFrames) {
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const bool started = start_quiet();
  sched_setaffinity(0, sizeof saved, &saved);
  ASSERT_TRUE(started);
  stream();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  engine->pool().submit(lensport::TaskPool::Job([gate] { gate.wait(); }));
  sim.add_frames(2);
  captured([&] { (void)run(); });
  // Both frames are held by queued record jobs behind the blocked worker.
  EXPECT_EQ(codecsim::counters().outstanding, 2);
  // The worker is released 50 ms later from another thread, so engine.reset() begins while jobs
  // are still pending.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  captured([&] { engine.reset(); });
  opener.join();
  const codecsim::Counters n = codecsim::counters();
  EXPECT_EQ(n.outstanding, 0);
  // The encoder is destroyed once and never while frames are out. The dropped jobs gave their
  // frames back and wrote no files.
  EXPECT_EQ(n.destroys, 1);
  EXPECT_EQ(n.destroy_with_frames, 0);
  EXPECT_TRUE(files().empty());
}

}  // namespace
