// The stand-in recording onto a card image served by plix.fuse: a normal
// clip that rotates once and an event clip go through the daemon's direct
// path; a fresh mount then lists them as recorded, and the card checker and
// the independent verifier pass. Skipped where nothing can be mounted.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "card_mount.h"
#include "clip_check.h"
#include "corva_fixture.h"

namespace {

namespace fs = std::filesystem;
using corvatest::kStreamHeader;

// Runs through the shell and gives the exit status, or -1 when the command did not exit normally,
// for example when a signal killed it.
int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

using testsupport::readFile;

// Remembers the last reported file size of every clip.
class SizeObserver : public corvatest::Observer {
 public:
  // normal_ follows the current normal clip, set on start and on each rotation. Each onInfoEx size
  // is therefore credited to whichever clip was current, and every clip keeps its last reported
  // size.
  void onStarted(void* s, const std::string& path) override {
    setNormal(path);
    Observer::onStarted(s, path);
  }
  void onFileChanged(void* s, const std::string& path) override {
    setNormal(path);
    Observer::onFileChanged(s, path);
  }
  // The event path is stored before the base call, so later reports credit the event size to it.
  void onEventRecordingStarted(void* s, corva::media_report_reason_t r, const std::string& path) override {
    {
      std::lock_guard<std::mutex> lock(sizes_mutex_);
      event_ = path;
    }
    Observer::onEventRecordingStarted(s, r, path);
  }
  void onInfoEx(void* s, const corva::MediaInfoEx& info) override {
    {
      std::lock_guard<std::mutex> lock(sizes_mutex_);
      // Only active parts are recorded. An inactive event part would otherwise overwrite the event
      // clip's final size.
      if (!normal_.empty() && info.normal_active) sizes_[normal_] = info.normal.file;
      if (!event_.empty() && info.event.active) sizes_[event_] = info.event.file;
    }
    Observer::onInfoEx(s, info);
  }
  std::map<std::string, uint64_t> sizes() {
    std::lock_guard<std::mutex> lock(sizes_mutex_);
    return sizes_;
  }

 private:
  void setNormal(const std::string& path) {
    std::lock_guard<std::mutex> lock(sizes_mutex_);
    normal_ = path;
  }
  std::mutex sizes_mutex_;
  std::string normal_, event_;
  std::map<std::string, uint64_t> sizes_;
};

// This fixture does not use CorvaTest: it builds its own tree and a CardMount from the card tool
// paths. TearDown drops the mount before the tree it lives in.
class CorvaFuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corva::sim::reset();
    tree_ = std::make_unique<testsupport::DeviceTree>();
    card_ = std::make_unique<testsupport::CardMount>(*tree_, MKFS_PLIX, PLIX_FUSE);
    root_ = tree_->root();
    mount_dir_ = root_ + "/mnt/extsd";
  }
  void TearDown() override {
    corva::sim::reset();
    card_.reset();
    tree_.reset();
  }

  // An ASSERT inside a void helper only leaves the helper, so callers check HasFatalFailure
  // afterwards.
  void makeCard() { ASSERT_EQ(card_->format(), ""); }
  void mount() {
    bool refused = false;
    // `refused` separates "this environment cannot mount" from a real failure. GTEST_SKIP here
    // only marks the test as skipped, so the caller checks IsSkipped.
    std::string why = card_->mount(&refused);
    if (refused) GTEST_SKIP() << "FUSE cannot mount here: " << why;
    ASSERT_EQ(why, "");
  }
  void unmount() { card_->unmount(); }
  void privateMounts() { card_->privateMounts(); }

  std::unique_ptr<testsupport::DeviceTree> tree_;
  std::unique_ptr<testsupport::CardMount> card_;
  std::string root_, mount_dir_;
};

TEST_F(CorvaFuseTest, ClipsRecordedThroughTheDirectPathLandOnTheCard) {
  if (std::string why = testsupport::CardMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
  // Each card tool must be executable, or the test is skipped.
  for (const char* tool : {MKFS_PLIX, PLIX_FUSE, FSCK_PLIX, PLIXVERIFY})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "card tool missing: " << tool;
  makeCard();
  mount();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const char* d : {"AlwaysMovie", "EventMovie", "MotionMovie"})
    ASSERT_TRUE(fs::is_directory(mount_dir_ + "/" + d)) << d;

  // A 300 s clip rotates after 3 s, the 200 s event clip completes after 2.
  corva::sim::setTimeScale(0.01);
  // Each plix setting must show up in the journal as an ioctl that returned 0.
  ASSERT_EQ(corva::initialize({{"plix-qsize-max", "40960"},
                               {"plix-write-chunk-size", "131072"},
                               {"plix-log-flags", "47"},
                               {"plix-cache-size", "1024"}}),
            0);
  auto journaled = [](const std::string& text) {
    for (const auto& l : corva::sim::journal())
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(journaled("ioctl PLIX_IOCTL_SET_DIRECT_QSIZE_MAX 40960 -> 0"));
  EXPECT_TRUE(journaled("ioctl PLIX_IOCTL_SET_WRITE_CHUNK_SIZE 131072 -> 0"));
  EXPECT_TRUE(journaled("ioctl PLIX_IOCTL_SET_LOG_FLAGS 47 -> 0"));
  // Sound is on and disable-plix-recording is 0, so the clips go through the direct path onto the
  // card.
  corva::KeyValueMap map = {{"file-prefix", "alwa_"},        {"file-extension", "mp4"},
                            {"front-bitrate", "1600000"},    {"front-fps", "30"},
                            {"rear-camera-id", "1"},         {"rear-bitrate", "800000"},
                            {"snd-card", "0"},               {"file-duration-secs", "300"},
                            {"event-post-recording-seconds", "200"}, {"disable-plix-recording", "0"}};
  auto rec = corva::createRecorder("/mnt/extsd/AlwaysMovie", map);
  ASSERT_TRUE(rec);
  auto obs = std::make_shared<SizeObserver>();
  ASSERT_EQ(corva::startRecording(rec, obs, nullptr, kStreamHeader, 18), 0);
  // Wait for the rotation, then an event clip until it completes.
  std::string second;
  // Real-time deadline of 30 s. The last "changed " line wins, and substr(8) strips that prefix
  // from the path.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (second.empty() && std::chrono::steady_clock::now() < until) {
    for (const auto& e : obs->events())
      if (e.rfind("changed ", 0) == 0) second = e.substr(8);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(second.empty()) << "no rotation";
  const std::string event = "/mnt/extsd/EventMovie/event_test_D.mp4";
  ASSERT_EQ(corva::startEventRecording(rec, event, kStreamHeader, 18), 0);
  ASSERT_TRUE(obs->waitFor("event completed 0 " + event));
  ASSERT_EQ(corva::stopRecording(rec), 0);
  ASSERT_EQ(corva::finalize(), 0);
  EXPECT_FALSE(journaled("failed"));
  std::map<std::string, uint64_t> sizes = obs->sizes();
  // Three clips: the first normal clip, the rotated one and the event clip.
  ASSERT_EQ(sizes.size(), 3u);
  // The final duration of every clip, as the stand-in closed it.
  std::map<std::string, uint64_t> durations;
  // "clip " is 5 characters and " closed duration=" is 17. So "clip /mnt/extsd/X.mp4 closed
  // duration=3000000" maps "/mnt/extsd/X.mp4" to 3000000.
  for (const auto& l : corva::sim::journal()) {
    size_t at = l.find("clip /mnt/extsd/");
    size_t d = l.find(" closed duration=");
    if (at != std::string::npos && d != std::string::npos)
      durations[l.substr(at + 5, d - at - 5)] = std::stoull(l.substr(d + 17));
  }

  // Remounting makes the bytes come from the card image through a fresh mount.
  unmount();
  mount();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const auto& [path, size] : sizes) {
    // Clip paths are device paths, so the tree root is put in front of them.
    std::string on_card = root_ + path;
    std::string bytes = readFile(on_card);
    corva::sim::ClipHeader h;
    ASSERT_TRUE(corva::sim::decodeClipHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &h))
        << path;
    // The reserved file keeps its size; the header holds the clip's.
    EXPECT_EQ(h.length, size) << path;
    ASSERT_GE(bytes.size(), size) << path;
    // Only the clip's own length is checked; the reserved tail past it is cut off.
    bytes.resize(size);
    ASSERT_EQ(durations.count(path), 1u) << path;
    EXPECT_EQ(h.duration_us, durations[path]) << path;
    EXPECT_GT(h.duration_us, 0u) << path;
    EXPECT_EQ(h.video_tracks, 2u);
    // The media data holds its pattern all through.
    corva::sim::ClipCheck c = corva::sim::checkClip(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(c.ok()) << path << ": " << c.problem;
    EXPECT_EQ(c.sound, bytes.size()) << path;
  }
  unmount();

  privateMounts();
  std::string log = root_ + "/tmp/check.log";
  // The checker runs on the device path with the tree as root and the verifier on the image file.
  // Their output goes to a log that is printed on failure.
  EXPECT_EQ(sh("DEVICE_ROOT='" + root_ + "' '" FSCK_PLIX "' -n /dev/mmcblk0p1 > '" + log + "' 2>&1"), 0)
      << readFile(log);
  EXPECT_EQ(sh("'" PLIXVERIFY "' -u -w '" + root_ + "/tmp' '" + root_ + "/card.img' > '" + log + "' 2>&1"), 0)
      << readFile(log);
}

}  // namespace
