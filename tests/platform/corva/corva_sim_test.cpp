// The media platform stand-in on a plain device tree: journal, recording
// into plain files, rotation, event and motion clips, control lines,
// preview callbacks, the player and misuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "clock.h"
#include "corva_fixture.h"

namespace {

using corvatest::CorvaTest;
using corvatest::kStreamHeader;
using corvatest::Observer;

// A missing file reads as an empty vector.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Walks the records of a clip: the payload bytes per track, and whether
// every video payload holds its frame's pattern.
struct ClipContent {
  corva::sim::ClipHeader header;
  std::map<int, uint64_t> bytes;
  std::vector<std::string> meta;
  bool pattern_ok = true;
  bool ok = false;
};
// After the header, each record holds the track in byte 0, a little-endian frame number at offset
// 4 and a length at offset 8, followed by the payload. Media tracks (up to kTrackAudio) are
// checked byte by byte against patternByte, and other tracks are kept as metadata strings. ok is
// set only when the walk ends exactly at the end of the file; a truncated record returns early
// with ok false.
ClipContent readClip(const std::string& path) {
  ClipContent c;
  std::vector<uint8_t> raw = readAll(path);
  if (!corva::sim::decodeClipHeader(raw.data(), raw.size(), &c.header)) return c;
  size_t at = corva::sim::kClipHeaderSize;
  // The top byte is widened to uint32_t, so shifting it by 24 cannot overflow int.
  auto le32 = [&](size_t p) { return raw[p] | raw[p + 1] << 8 | raw[p + 2] << 16 | uint32_t(raw[p + 3]) << 24; };
  while (at + corva::sim::kRecordHeaderSize <= raw.size()) {
    uint8_t track = raw[at];
    uint32_t frame = le32(at + 4), len = le32(at + 8);
    size_t body = at + corva::sim::kRecordHeaderSize;
    if (body + len > raw.size()) return c;
    c.bytes[track] += len;
    if (track <= corva::sim::kTrackAudio) {
      for (uint32_t i = 0; i < len; ++i)
        if (raw[body + i] != corva::sim::patternByte(frame, i, track)) c.pattern_ok = false;
    } else {
      c.meta.emplace_back(reinterpret_cast<const char*>(raw.data() + body), len);
    }
    at = body + len;
  }
  c.ok = at == raw.size();
  return c;
}

TEST_F(CorvaTest, MapsAreJournaledSortedWithTheCall) {
  ASSERT_EQ(corva::initialize({{"plix-write-chunk-size", "131072"}, {"media-cache-size", "40960"},
                               {"plix-qsize-max", "40960"}}),
            0);
  auto l = lines("initialize ");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find("initialize {media-cache-size=40960, plix-qsize-max=40960, plix-write-chunk-size=131072}"),
            std::string::npos)
      << l[0];
  // The journal line starts with the monotonic time of the fake clock.
  EXPECT_EQ(l[0].rfind("1000.000000 ", 0), 0u) << l[0];
  // The journal also goes into the file the environment names.
  setenv("CORVA_SIM_JOURNAL", "/tmp/corva.journal", 1);
  // Creates /tmp in the tree, so the journal file has a folder to go into.
  tree()->write("/tmp/.keep", "");
  corva::configCameras({{"rear-fps", "30"}, {"front-fps", "30"}});
  unsetenv("CORVA_SIM_JOURNAL");
  // The keys were passed rear-first but are journaled front-first, sorted by key.
  EXPECT_NE(tree()->read("/tmp/corva.journal").find("configCameras {front-fps=30, rear-fps=30}"), std::string::npos);
}

TEST_F(CorvaTest, RecordingGrowsAtTheBitratesEachSecondIntoANamedClip) {
  auto rec = recorder();
  ASSERT_TRUE(rec);
  // The extra `true` is journaled as flag=1. In the query line, mode 0, rear 1 and sound 0 follow
  // from the map.
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, true, kStreamHeader, 18), 0);
  EXPECT_TRUE(corva::isRecorderRecording(rec));
  // The proposed name follows the map and the (fake) wall clock.
  const std::string clip = "/mnt/extsd/AlwaysMovie/alwa_20240307_080509_D.mp4";
  // step(0) delivers due callbacks without moving the clock.
  corva::sim::step(0);
  EXPECT_TRUE(obs_->has("query 0 1 0 " + clip));
  EXPECT_TRUE(obs_->has("started " + clip));
  EXPECT_TRUE(journaled("startRecording #") && journaled("flag=1 header=$IKT410_V1.8.9CH:1 len=18"));

  corva::sim::step(1000);
  // One size report per second of fake time.
  EXPECT_EQ(obs_->reports(), 1);
  EXPECT_EQ(obs_->ex().normal.front, 8000u);
  EXPECT_EQ(obs_->ex().normal.rear, 4000u);
  EXPECT_EQ(obs_->ex().normal.audio, 0u);
  EXPECT_EQ(obs_->ex().normal_active, 1);
  EXPECT_EQ(obs_->ex().event.active, 0);
  corva::sim::step(2000);
  // After 3 s: 3 × 8000 = 24000 front, 3 × 4000 = 12000 rear, and a duration of 3000000 µs.
  EXPECT_EQ(obs_->reports(), 3);
  EXPECT_EQ(obs_->ex().normal.front, 24000u);
  EXPECT_EQ(obs_->ex().normal.rear, 12000u);
  EXPECT_EQ(obs_->info().duration, 3000000);
  // The metadata handed in goes into the clip as records.
  const char gps[] = "GPS,1,2,3";
  // sizeof includes the NUL, hence len=10 nul=1.
  EXPECT_EQ(corva::addRecordingVideoStreamData(rec, gps, sizeof gps, 0), 0);
  EXPECT_EQ(corva::setRecordingText(rec, corva::TEXT_TRACK_OSD, "OSD LINE", 42), 0);
  EXPECT_EQ(lines("addRecordingVideoStreamData #").size(), 1u);
  EXPECT_TRUE(journaled("len=10 nul=1 ts=0 clip=" + clip));
  EXPECT_TRUE(journaled("track=2 ts=42 text=\"OSD LINE\" clip=" + clip));
  corva::sim::step(1000);
  // 10 bytes of GPS data plus the 8 characters of "OSD LINE" give 18 metadata bytes.
  EXPECT_EQ(obs_->ex().normal.meta, sizeof gps + 8);
  ASSERT_EQ(corva::stopRecording(rec), 0);
  EXPECT_FALSE(corva::isRecorderRecording(rec));

  ClipContent c = readClip(tree()->path(clip));
  ASSERT_TRUE(c.ok);
  EXPECT_TRUE(c.pattern_ok);
  // Four seconds: 4 × 8000 front, 4 × 4000 rear, and a duration of 4000000 µs.
  EXPECT_EQ(c.bytes[corva::sim::kTrackFront], 32000u);
  EXPECT_EQ(c.bytes[corva::sim::kTrackRear], 16000u);
  EXPECT_EQ(c.header.video_tracks, 2u);
  EXPECT_EQ(c.header.duration_us, 4000000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.header.stream_header), 18), "$IKT410_V1.8.9CH:1");
  ASSERT_EQ(c.meta.size(), 2u);
  EXPECT_EQ(c.meta[0], std::string(gps, sizeof gps));
  EXPECT_EQ(c.meta[1], "OSD LINE");
  // On a plain file the reported size, the size on disk and the header length all agree.
  EXPECT_EQ(obs_->ex().normal.file, readAll(tree()->path(clip)).size());
  EXPECT_EQ(c.header.length, obs_->ex().normal.file);
}

TEST_F(CorvaTest, RotationAsksForANewNameAndReportsTheFileChange) {
  // A 3-second clip without a rear camera; the name ends in _F here, where the two-camera map gave
  // _D.
  auto rec = recorder(recorderMap(3, false));
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  // At 2999 ms nothing has rotated yet.
  corva::sim::step(2999);
  EXPECT_EQ(obs_->events().size(), 2u);  // query, started
  // At 3000 ms the clip rotates. The new name carries the wall clock 3 s on: 080509 becomes
  // 080512.
  corva::sim::step(1);
  const std::string first = "/mnt/extsd/AlwaysMovie/alwa_20240307_080509_F.mp4";
  const std::string second = "/mnt/extsd/AlwaysMovie/alwa_20240307_080512_F.mp4";
  EXPECT_TRUE(obs_->has("query 0 0 0 " + second));
  EXPECT_TRUE(obs_->has("changed " + second));
  // Sizes start again with the new file.
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().normal.front, 8000u);
  ClipContent c = readClip(tree()->path(first));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.header.duration_us, 3000000u);
  EXPECT_EQ(c.header.video_tracks, 1u);
  // The first clip holds exactly its 3 s: 3 × 8000 bytes.
  EXPECT_EQ(c.bytes[corva::sim::kTrackFront], 24000u);
}

TEST_F(CorvaTest, TheRecorderChoosesTheClipNameAndTheTimeScaleShortensClips) {
  // Scale 0.1 turns the 30-second duration into 3 s of fake time. renameTo comes before the start,
  // so the first clip is mine1 and the rotation asks for mine2.
  corva::sim::setTimeScale(0.1);
  auto rec = recorder(recorderMap(30));
  obs_->renameTo("/mnt/extsd/AlwaysMovie/mine");
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  corva::sim::step(3000);
  EXPECT_TRUE(obs_->has("changed /mnt/extsd/AlwaysMovie/mine2.mp4"));
  EXPECT_TRUE(tree()->exists("/mnt/extsd/AlwaysMovie/mine1.mp4"));
}

// Post-record time of 20 s × 0.1 = 2 s.
TEST_F(CorvaTest, EventAndMotionClipsCompleteAfterTheScaledPostRecordTime) {
  corva::sim::setTimeScale(0.1);
  auto rec = recorder();
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, true, kStreamHeader, 18), 0);
  const std::string event = "/mnt/extsd/EventMovie/event_20240307_080509_D.mp4";
  ASSERT_EQ(corva::startEventRecording(rec, event, kStreamHeader, 18), 0);
  EXPECT_TRUE(corva::isEventRecording(rec));
  EXPECT_TRUE(corva::isEventRunning(rec));
  corva::sim::step(0);
  EXPECT_TRUE(obs_->has("event started " + event));
  // A second side clip is refused while one runs.
  EXPECT_LT(corva::startMotionRecording(rec, "/mnt/extsd/MotionMovie/m.mp4", kStreamHeader, 18), 0);
  // The clip is still running at 1999 ms and completes exactly at 2000 ms.
  corva::sim::step(1999);
  EXPECT_FALSE(obs_->has("event completed 0 " + event));
  EXPECT_EQ(obs_->ex().event.active, 1);
  EXPECT_EQ(obs_->ex().event.front, 8000u);
  corva::sim::step(1);
  EXPECT_TRUE(obs_->has("event completed 0 " + event));
  EXPECT_FALSE(corva::isEventRunning(rec));
  ClipContent c = readClip(tree()->path(event));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.header.duration_us, 2000000u);

  // Motion: its own key and callbacks.
  corva::sim::inject("event_complete 500");
  const std::string motion = "/mnt/extsd/MotionMovie/motion_x.mp4";
  ASSERT_EQ(corva::startMotionRecording(rec, motion, kStreamHeader, 18), 0);
  EXPECT_TRUE(corva::isMotionRecording(rec));
  corva::sim::step(500);
  EXPECT_TRUE(obs_->has("motion started " + motion));
  EXPECT_TRUE(obs_->has("motion completed 0 " + motion));
  EXPECT_FALSE(corva::isMotionRecording(rec));
}

// Without time scaling the default 20 s holds: still running at 19999 ms, done at 20000 ms.
TEST_F(CorvaTest, PostRecordTimeIsTwentySecondsWithoutItsKeyAndNeverWhenAsked) {
  auto map = recorderMap();
  map.erase("event-post-recording-seconds");
  auto rec = recorder(map);
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, false, kStreamHeader, 18), 0);
  ASSERT_EQ(corva::startEventRecording(rec, "/mnt/extsd/EventMovie/a.mp4", kStreamHeader, 18), 0);
  corva::sim::step(19999);
  EXPECT_TRUE(corva::isEventRunning(rec));
  corva::sim::step(1);
  EXPECT_FALSE(corva::isEventRunning(rec));

  // With "never" the clip is still running after 600 s. A hand stop completes it with reason 2 on
  // the next step.
  corva::sim::inject("event_complete never");
  ASSERT_EQ(corva::startEventRecording(rec, "/mnt/extsd/EventMovie/b.mp4", kStreamHeader, 18), 0);
  corva::sim::step(600000);
  EXPECT_TRUE(corva::isEventRunning(rec));
  // Stopped by hand it completes at once.
  EXPECT_EQ(corva::stopEventRecording(rec), 0);
  corva::sim::step(0);
  EXPECT_TRUE(obs_->has("event completed 2 /mnt/extsd/EventMovie/b.mp4"));
}

// Side clips need normal recording running, an existing folder and an 18-byte header. The missing
// folder is not created.
TEST_F(CorvaTest, SideClipsAreRefusedWithoutRecordingFolderOrHeader) {
  auto rec = recorder();
  EXPECT_LT(corva::startEventRecording(rec, "/mnt/extsd/EventMovie/a.mp4", kStreamHeader, 18), 0);
  EXPECT_TRUE(journaled("startEventRecording refused: normal recording does not run"));
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  // The time-lapse recorder's event folder is nobody's to create.
  EXPECT_LT(corva::startEventRecording(rec, "/mnt/extsd/EVENT/evt_1.mp4", kStreamHeader, 18), 0);
  EXPECT_FALSE(tree()->exists("/mnt/extsd/EVENT"));
  EXPECT_LT(corva::startMotionRecording(rec, "/mnt/extsd/MotionMovie/m.mp4", kStreamHeader, 17), 0);
  EXPECT_TRUE(journaled("misuse startMotionRecording: stream header length is not 18"));
  EXPECT_FALSE(corva::isEventRecording(rec));
  // A recorder on a missing folder is not created.
  EXPECT_EQ(corva::createRecorder("/mnt/extsd/Nowhere", recorderMap()), nullptr);
}

TEST_F(CorvaTest, CallbacksComeFromTheStandInsThread) {
  auto rec = recorder();
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  ASSERT_EQ(corva::startEventRecording(rec, "/mnt/extsd/EventMovie/a.mp4", kStreamHeader, 18), 0);
  corva::sim::step(21000);
  corva::stopRecording(rec);
  corva::sim::step(0);
  auto threads = obs_->threads();
  ASSERT_FALSE(threads.empty());
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Before initialize, createRecorder gives nullptr and setup fails. After destroyRecorder the
// handle is refused, and a window handle is refused where a preview is wanted.
TEST_F(CorvaTest, MisuseIsJournaledAndFails) {
  auto rec = corva::createRecorder("/mnt/extsd/AlwaysMovie", recorderMap());
  EXPECT_EQ(rec, nullptr);
  EXPECT_LT(corva::ui::setup({}), 0);
  EXPECT_TRUE(journaled("misuse createRecorder: before initialize"));
  EXPECT_TRUE(journaled("misuse setup: before initialize"));

  rec = recorder();
  EXPECT_LT(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 17), 0);
  EXPECT_TRUE(journaled("misuse startRecording: stream header length is not 18"));
  EXPECT_LT(corva::startRecording(nullptr, obs_, nullptr, kStreamHeader, 18), 0);
  EXPECT_TRUE(journaled("misuse startRecording: null handle"));
  EXPECT_EQ(corva::destroyRecorder(rec), 0);
  EXPECT_LT(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  EXPECT_FALSE(corva::isRecorderRecording(rec));
  EXPECT_TRUE(journaled("misuse startRecording: destroyed handle"));
  auto window = corva::ui::createWindow("Live1");
  EXPECT_LT(corva::ui::previewStart(window), 0);
  EXPECT_TRUE(journaled("misuse previewStart: handle of another kind"));
}

// Each "fail X" line fails only the next call of X; the call after it succeeds.
TEST_F(CorvaTest, ControlLinesFailCallsOnce) {
  ASSERT_EQ(corva::initialize({}), 0);
  auto preview = corva::ui::createPreview(0, {{"enable-adas", "1"}});
  for (const char* call : {"setup", "createRecorder", "startRecording", "startEventRecording",
                           "startMotionRecording", "previewEnableADASWithParameters", "createRtspServer",
                           "startRtspServer", "playerPause"})
    ASSERT_EQ(corva::sim::inject(std::string("fail ") + call), 0);
  EXPECT_LT(corva::ui::setup({}), 0);
  EXPECT_EQ(corva::ui::setup({}), 0);
  EXPECT_EQ(corva::createRecorder("/mnt/extsd/AlwaysMovie", recorderMap()), nullptr);
  auto rec = corva::createRecorder("/mnt/extsd/AlwaysMovie", recorderMap());
  ASSERT_TRUE(rec);
  EXPECT_LT(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  EXPECT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  // Any call of the API: a query answers as if the thing were off.
  corva::sim::inject("fail isRecorderRecording");
  EXPECT_FALSE(corva::isRecorderRecording(rec));
  EXPECT_TRUE(corva::isRecorderRecording(rec));
  EXPECT_LT(corva::startEventRecording(rec, "/mnt/extsd/EventMovie/a.mp4", kStreamHeader, 18), 0);
  EXPECT_LT(corva::startMotionRecording(rec, "/mnt/extsd/MotionMovie/a.mp4", kStreamHeader, 18), 0);
  EXPECT_NE(corva::ui::previewEnableADASWithParameters(preview, {}), 0);
  EXPECT_EQ(corva::ui::previewEnableADASWithParameters(preview, {}), 0);
  EXPECT_LT(corva::createRtspServer("/mnt/extsd", 554), 0);
  int id = corva::createRtspServer("/mnt/extsd", 554);
  EXPECT_GE(id, 0);
  EXPECT_NE(corva::startRtspServer(id), 0);
  EXPECT_EQ(corva::startRtspServer(id), 0);
  EXPECT_EQ(corva::stopRtspServer(id), 0);
  EXPECT_EQ(corva::destroyRtspServer(id), 0);
  EXPECT_NE(corva::stopRtspServer(id), 0);
  EXPECT_NE(corva::ui::playerPause(corva::ui::createPlayer(0, {})), 0);
  // Nine injected failures plus the isRecorderRecording one make ten.
  EXPECT_EQ(lines("failed on request").size(), 10u);
  // An unknown control line fails and is journaled.
  EXPECT_LT(corva::sim::inject("juggle 3"), 0);
  EXPECT_TRUE(journaled("control line not understood: juggle 3"));
}

// Worked through per second: the front stalls in seconds 2 and 5, the rear in second 3, and the
// file size in second 4. At second 7 shrink reports 20000, half of the 40000 from five counted
// seconds. Second 8 is back at six counted seconds × 8000 = 48000.
TEST_F(CorvaTest, ControlLinesStallShrinkAndReportErrors) {
  auto rec = recorder();
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  corva::sim::step(1000);
  // Sizes after each second, starting from 8000/4000.
  corva::sim::inject("stall front on");
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().normal.front, 8000u);
  EXPECT_EQ(obs_->ex().normal.rear, 8000u);
  corva::sim::inject("stall front off");
  corva::sim::inject("stall rear on");
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().normal.front, 16000u);
  EXPECT_EQ(obs_->ex().normal.rear, 8000u);
  corva::sim::inject("stall rear off");
  uint64_t file = obs_->ex().normal.file;
  corva::sim::inject("stall file on");
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().normal.file, file);
  EXPECT_EQ(obs_->ex().normal.front, 24000u);
  corva::sim::inject("stall all on");
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().normal.front, 24000u);
  corva::sim::inject("stall all off");
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().normal.front, 32000u);
  corva::sim::inject("shrink");
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().normal.front, 20000u);
  corva::sim::step(1000);
  EXPECT_EQ(obs_->ex().normal.front, 48000u);

  // The error callback logs the reason and the details pointer as an integer, here 411 and 1.
  corva::sim::inject("error 411 1");
  corva::sim::step(0);
  EXPECT_TRUE(obs_->has("error 411 1"));
  EXPECT_STREQ(corva::mediaReportReasonString(corva::MEDIA_REPORT_WAIT_TIMEOUT), "media wait timeout");
  // An injected stop also ends recording.
  corva::sim::inject("stopped 7");
  corva::sim::step(0);
  EXPECT_TRUE(obs_->has("stopped 7"));
  EXPECT_FALSE(corva::isRecorderRecording(rec));
}

// The stop latency is slept on the fake clock, so the measured gap is exactly 1500 ms.
TEST_F(CorvaTest, StopLatencyHoldsStopRecordingBack) {
  auto rec = recorder();
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  corva::sim::inject("stop_latency 1500");
  timespec before{}, after{};
  clk::gettime(CLOCK_MONOTONIC, &before);
  EXPECT_EQ(corva::stopRecording(rec), 0);
  clk::gettime(CLOCK_MONOTONIC, &after);
  // The fake clock moves by the slept time.
  EXPECT_EQ((after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000, 1500);
  corva::sim::step(0);
  EXPECT_TRUE(obs_->has("stopped 0"));
}

// take() swaps the list out, so each case sees only its own callbacks. The lane line also logs the
// byte at offset 32 of LaneInfo.
class PreviewObserver : public corva::ui::PreviewObserver {
 public:
  void onMotionDetected(int camera, int value) override { add(corva::format("motion %d %d", camera, value)); }
  void onAdasCarCrashWarning(int camera, const corva::ui::CarInfo&) override { add(corva::format("crash %d", camera)); }
  void onAdasLane(int camera, const corva::ui::LaneInfo& lane, int left, int right) override {
    add(corva::format("lane %d %d %d %d", camera, left, right, reinterpret_cast<const uint8_t*>(&lane)[32]));
  }
  void onAdasCars(int camera, int count, const corva::ui::CarInfo*) override {
    add(corva::format("cars %d %d", camera, count));
  }
  void onAdasPlates(int camera, int count, const corva::ui::PlateInfo*) override {
    add(corva::format("plates %d %d", camera, count));
  }
  void onAdasSaveData(int camera, uint16_t, uint8_t, int, int, const uint16_t*) override {
    add(corva::format("savedata %d", camera));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }

 private:
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Motion detection is on for camera 0 only. ADAS callbacks need "enable-adas" in the map and the
// switch left on.
TEST_F(CorvaTest, PreviewCallbacksFollowMotionDetectionAndAdasSwitches) {
  ASSERT_EQ(corva::initialize({}), 0);
  auto preview = corva::ui::createPreview(0, {{"enable-adas", "1"}});
  auto po = std::make_shared<PreviewObserver>();
  ASSERT_EQ(corva::ui::setPreviewObserver(preview, po), 0);
  corva::ui::previewEnableMotionDetect(preview, 0, true);
  corva::ui::previewEnableMotionDetect(preview, 1, false);
  using V = std::vector<std::string>;
  struct Case {
    const char* line;
    V expected;
  } cases[] = {
      {"motion 0 5", {"motion 0 5"}},
      {"motion 1 5", {}},  // rear camera detection is off
      {"lane 1 0 3", {"lane 0 1 0 3"}},
      {"crash", {"crash 0"}},
      {"cars 4", {"cars 0 4"}},
      {"plates 2", {"plates 0 2"}},
      {"savedata", {"savedata 0"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(corva::sim::inject(c.line), 0) << c.line;
    corva::sim::step(0);
    EXPECT_EQ(po->take(), c.expected) << c.line;
  }
  // Switching ADAS off silences it. previewEnableADASWithParameters turns it back on.
  corva::ui::previewEnableADAS(preview, false);
  corva::sim::inject("crash");
  corva::sim::step(0);
  EXPECT_EQ(po->take(), V{});
  ASSERT_EQ(corva::ui::previewEnableADASWithParameters(preview, {{"adas-gps-enabled", "0"}}), 0);
  corva::sim::inject("crash");
  corva::sim::step(0);
  EXPECT_EQ(po->take(), V{"crash 0"});
  // A preview map without "enable-adas" "1" gets no driver assistance.
  auto quiet = corva::ui::createPreview(0, {});
  auto qo = std::make_shared<PreviewObserver>();
  corva::ui::setPreviewObserver(quiet, qo);
  corva::sim::inject("crash");
  corva::sim::step(0);
  EXPECT_EQ(qo->take(), V{});
  // Motion settings are kept per preview.
  corva::ui::previewSetMotionDetectWindowScale(preview, 2.0f);
  corva::ui::previewSetMotionDetectStateSize(preview, 5);
  float scale = 0;
  int size = 0;
  EXPECT_EQ(corva::ui::previewGetMotionDetectWindowScale(preview, 1, &scale), 0);
  EXPECT_EQ(corva::ui::previewGetMotionDetectStateSize(preview, 0, &size), 0);
  EXPECT_FLOAT_EQ(scale, 2.0f);
  EXPECT_EQ(size, 5);
}

TEST_F(CorvaTest, ThePlayerPlaysTheSimsOwnClip) {
  corva::sim::setTimeScale(0.01);
  auto rec = recorder(recorderMap(300));
  ASSERT_EQ(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
  corva::sim::step(3000);
  corva::stopRecording(rec);
  const std::string clip = "/mnt/extsd/AlwaysMovie/alwa_20240307_080509_D.mp4";

  auto player = corva::ui::createPlayer(0, {{"rotation", "270"}});
  auto po = std::make_shared<Observer>();
  // A missing file is refused. The "pip hidden" line makes the PIP surface report as not visible.
  EXPECT_LT(corva::ui::playerStart(player, "/mnt/extsd/AlwaysMovie/none.mp4", po, nullptr), 0);
  corva::sim::inject("pip hidden");
  EXPECT_FALSE(corva::ui::playerIsPIPSurfaceVisible(player));
  ASSERT_EQ(corva::ui::playerStart(player, clip, po, nullptr), 0);
  EXPECT_EQ(corva::ui::playerGetVideoTracks(player), 2);
  EXPECT_TRUE(corva::ui::playerIsPlaying(player));
  corva::sim::step(500);
  EXPECT_TRUE(po->has("started " + clip));
  EXPECT_EQ(po->info().duration, 3000000);
  EXPECT_EQ(po->info().position, 500000);
  EXPECT_EQ(corva::ui::playerPause(player), 0);
  EXPECT_TRUE(corva::ui::playerIsPaused(player));
  corva::sim::step(1000);
  // Paused, the position stays at 500000 even after another second.
  EXPECT_EQ(corva::ui::playerGetCurrentTimestampUs(player), 500000);
  EXPECT_EQ(corva::ui::playerResume(player), 0);
  // -5 is journaled as given but applied clamped to 0.
  EXPECT_EQ(corva::ui::playerSeek(player, -5), 0);
  // Journaled as asked, clamped when applied.
  ASSERT_EQ(lines("ui::playerSeek").size(), 1u);
  EXPECT_NE(lines("ui::playerSeek")[0].find(" -5"), std::string::npos);
  EXPECT_EQ(corva::ui::playerGetCurrentTimestampUs(player), 0);
  corva::sim::step(3000);
  EXPECT_TRUE(po->has("paused"));
  EXPECT_TRUE(po->has("resumed"));
  EXPECT_TRUE(po->has("stopped 0"));
  EXPECT_FALSE(corva::ui::playerIsPlaying(player));

  // Any other file: a duration from its size, one track; controls end it.
  tree()->write("/mnt/extsd/other.avi", std::string(2 * 1048576, 'x'));
  auto po2 = std::make_shared<Observer>();
  ASSERT_EQ(corva::ui::playerStart(player, "/mnt/extsd/other.avi", po2, nullptr), 0);
  EXPECT_EQ(corva::ui::playerGetVideoTracks(player), 1);
  corva::sim::inject("player_error 5");
  corva::sim::step(0);
  EXPECT_TRUE(po2->has("error 5 0"));
  corva::sim::inject("player_end");
  corva::sim::step(0);
  EXPECT_TRUE(po2->has("stopped 0"));
  EXPECT_EQ(po2->info().position, 2000000);
  // Once playback has ended, pause is refused.
  EXPECT_NE(corva::ui::playerPause(player), 0);
}

// The control file is named when the recorder helper initializes. Unsetting the variable
// afterwards does not stop the tailing.
TEST_F(CorvaTest, TheControlFileIsTailed) {
  // The tail thread keeps real time; it is waited for, never timed.
  setenv("CORVA_SIM_CONTROL", "/tmp/corva.control", 1);
  tree()->write("/tmp/corva.control", "fail startRecording\n");
  auto rec = recorder();
  unsetenv("CORVA_SIM_CONTROL");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!journaled("control fail startRecording") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ofstream(tree()->path("/tmp/corva.control"), std::ios::app) << "stall front on\n";
  while (!journaled("control stall front on") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(journaled("control stall front on"));
  // A line is journaled as it is taken and applied after: the next line's
  // entry, from the same thread, says that the failure is in place.
  EXPECT_LT(corva::startRecording(rec, obs_, nullptr, kStreamHeader, 18), 0);
}

TEST_F(CorvaTest, AStartedRtspServerAnswersOptionsOnTheLoopbackPort) {
  // A free port: bound once, then handed over.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);
  setenv("CORVA_SIM_RTSP_PORT", std::to_string(ntohs(addr.sin_port)).c_str(), 1);
  ASSERT_EQ(corva::initialize({}), 0);
  int id = corva::createRtspServer("/mnt/extsd", 554);
  ASSERT_EQ(corva::startRtspServer(id), 0);
  unsetenv("CORVA_SIM_RTSP_PORT");
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string req = "OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 7\r\n\r\n";
  ASSERT_EQ(send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::string reply;
  char buf[256];
  // Reads until the blank line that ends the headers, or until the connection closes.
  while (reply.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // The reply must echo the request's CSeq.
  EXPECT_EQ(reply.rfind("RTSP/1.0 200 OK\r\nCSeq: 7\r\n", 0), 0u) << reply;
  EXPECT_EQ(corva::stopRtspServer(id), 0);
  EXPECT_EQ(corva::destroyRtspServer(id), 0);
}

// run() blocks on its own thread until cleanup(). Calling finalize a second time fails.
TEST_F(CorvaTest, DisplayLoopRunsUntilCleanup) {
  ASSERT_EQ(corva::initialize({}), 0);
  ASSERT_EQ(corva::ui::setup({{"enable-touch", "0"}}), 0);
  std::thread ui([] { corva::ui::run(); });
  auto screen = corva::ui::getDefaultScreen();
  EXPECT_EQ(corva::ui::screenWidth(screen), 480);
  EXPECT_EQ(corva::ui::screenHeight(screen), 320);
  corva::ui::cleanup();
  ui.join();
  EXPECT_EQ(corva::finalize(), 0);
  EXPECT_LT(corva::finalize(), 0);
}

}  // namespace
