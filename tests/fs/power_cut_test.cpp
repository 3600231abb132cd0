// The card stack cut at every write. A fresh card is formatted and a short
// recording session goes through the direct path into the daemon's core
// (driving clips that rotate, an event clip, a stop), while the card driver
// stand-in logs every write with its data. Then, for every whole-write cut
// and a sample of cuts inside multi-sector writes, the card is rebuilt as
// it stood, repaired, checked, verified and mounted: every clip whose close
// was acknowledged before the cut holds what was recorded, no clip promises
// records it does not hold, and the reserved folders keep their files.
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "card_mount.h"
#include "card_volume.h"
#include "carddrv.h"
#include "clip_check.h"
#include "corva.h"
#include "corva_sim.h"
#include "mkfs_plix.h"
#include "plix_dirent.h"
#include "plix_direct_worker.h"
#include "plix_file.h"
#include "plix_pipe.h"

extern char** environ;

namespace {

using plix::PLIX;

constexpr uint64_t kCardSectors = 300ull << 11;  // 300 MiB: the least a FAT32 of 4 KiB clusters takes
// Cuts inside multi-sector writes: every this many of them, halfway.
constexpr size_t kInsideEvery = 4;

const std::map<std::string, std::string> kLayout = {
    {"general/label", ""},           {"general/keep_root_files", "0"}, {"driving/folders", "3"},
    {"driving/mode", "driving"},     {"driving/signature", "CUTCARD"}, {"driving/folder1", "AlwaysMovie"},
    {"driving/folder1_size", "4"},   {"driving/folder1_percent", "10"}, {"driving/folder2", "EventMovie"},
    {"driving/folder2_size", "4"},   {"driving/folder2_percent", "5"}, {"driving/folder3", "MotionMovie"},
    {"driving/folder3_size", "4"},   {"driving/folder3_percent", "3"}};

// Exit codes of a checker that asks for a fresh format.
const std::set<int> kFormatAgain = {plix::kPLIXNeedFormat, plix::kPLIXNoFat32Partition, plix::kPLIXBadMbr,
                                    plix::kPLIXBadPbr,     plix::kPLIXNotPlix,          plix::kPLIXBadPlix,
                                    plix::kPLIXNoRecoverySpace, plix::kPLIXBadMbrSignature};

// What the recorder was told about its clips: the write-log length when a
// close was acknowledged.
class AckObserver : public corva::MediaObserver {
 public:
  void onStarted(void*, const std::string& path) override { setNormal(path); }
  void onFileChanged(void*, const std::string& path) override { setNormal(path); }
  void onEventRecordingCompleted(void*, corva::media_report_reason_t, const std::string& path) override {
    ack(path);
  }
  // The normal clip that a stop closed.
  void stopped() {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      path = normal_;
      normal_.clear();
    }
    if (!path.empty()) ack(path);
  }
  std::map<std::string, size_t> acks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return acks_;
  }

 private:
  void setNormal(const std::string& path) {
    std::string closed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed = normal_;
      normal_ = path;
    }
    if (!closed.empty()) ack(closed);
  }
  void ack(const std::string& path) {
    size_t at = carddrv::writeLogSize();
    std::lock_guard<std::mutex> lock(mutex_);
    acks_.emplace(path, at);
  }
  std::mutex mutex_;  // guards normal_ and acks_
  std::string normal_;
  std::map<std::string, size_t> acks_;
};

struct Clip {
  size_t acked = 0;  // writes on the card when its close was acknowledged
  uint64_t duration_us = 0;
  uint64_t length = 0;
};

// The card as the writes left it: sector number -> 512 bytes.
using Sectors = std::map<uint32_t, std::string>;

void apply(Sectors* card, const carddrv::WriteRecord& w, size_t sectors) {
  for (size_t i = 0; i < sectors; ++i)
    (*card)[w.first + static_cast<uint32_t>(i)] =
        std::string(reinterpret_cast<const char*>(w.data.data()) + i * 512, 512);
}

class PowerCutTest : public cardtest::CardVolumeTest {
 protected:
  PowerCutTest() : CardVolumeTest("/tmp/core.log") {}
  void SetUp() override {
    CardVolumeTest::SetUp();
    corva::sim::reset();
    for (const char* d : {"/mnt/extsd/AlwaysMovie/.keep", "/mnt/extsd/EventMovie/.keep",
                          "/mnt/extsd/MotionMovie/.keep", "/proc/mounts", "/dev/mmcblk0p1", "/tmp/.keep"})
      tree()->write(d, "");
    tree()->write("/data/plix.cfg", "(read through the test's reader)\n");
    makeCard(kCardSectors);
    plix_.reset();
  }
  void TearDown() override {
    corva::sim::reset();
    CardVolumeTest::TearDown();
  }

  void format() {
    std::vector<std::string> args = {"/system/bin/mkfs.plix", "-f", "/dev/mmcblk0", "/data/plix.cfg", "driving"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int r = plix::mkfsPlix(static_cast<int>(args.size()), argv.data(), [](const char*) {
      return [](const char* section, const char* key, char* buf, int size) -> int {
        for (const auto& [k, v] : kLayout) {
          if (strcasecmp(k.c_str(), (std::string(section) + "/" + key).c_str()) != 0) continue;
          snprintf(buf, static_cast<size_t>(size), "%s", v.c_str());
          return static_cast<int>(v.size());
        }
        return -1;
      };
    });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, 0) << out << log();
  }

  // Driving clips of 3 s, an event clip from second 4 to 7, a stop at 10 s,
  // through the daemon's direct path; the card then unloaded.
  void record(AckObserver* obs) {
    int err = 0;
    testing::internal::CaptureStdout();
    std::shared_ptr<PLIX> vol = PLIX::create(&err, "/dev/mmcblk0p1", 0, plix::kOpMount, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(err, 0);
    vol->setMountPoint("/mnt/extsd");
    auto worker = std::make_shared<plix::PLIXDirectWorker>(vol);
    auto path = std::make_unique<plix::DirectPath>(worker);
    worker->attach(path.get());
    path->setRealtime(false);
    ASSERT_EQ(path->startDirectWriter(), 0);

    corva::sim::setSink(corva::sim::Sink::kDirect);
    corva::sim::setDirectTimeoutMs(10000);
    ASSERT_EQ(corva::initialize({{"plix-write-chunk-size", "131072"}}), 0);
    corva::KeyValueMap map = {{"file-prefix", "alwa_"},        {"file-extension", "mp4"},
                              {"front-bitrate", "800000"},     {"front-fps", "10"},
                              {"rear-camera-id", "1"},         {"rear-bitrate", "400000"},
                              {"snd-card", "0"},               {"file-duration-secs", "3"},
                              {"event-post-recording-seconds", "3"}};
    auto rec = corva::createRecorder("/mnt/extsd/AlwaysMovie", map);
    ASSERT_TRUE(rec);
    auto shared = std::shared_ptr<AckObserver>(obs, [](AckObserver*) {});
    const char kStreamHeader[] = "$IKT410_V1.8.9CH:2";
    ASSERT_EQ(corva::startRecording(rec, shared, nullptr, kStreamHeader, 18), 0);
    for (int s = 1; s <= 10; ++s) {
      corva::sim::step(1000);
      if (s == 4) {
        ASSERT_EQ(corva::startEventRecording(rec, "/mnt/extsd/EventMovie/event_20240307_080513_D.mp4",
                                             kStreamHeader, 18),
                  0);
      }
    }
    ASSERT_EQ(corva::stopRecording(rec), 0);
    obs->stopped();
    ASSERT_EQ(corva::finalize(), 0);
    path->stopDirectWriter();
    worker->attach(nullptr);
    path.reset();
    worker.reset();
    vol.reset();
  }

  // Every clip the stand-in closed, with what its final header says.
  static std::map<std::string, Clip> closedClips(const std::map<std::string, size_t>& acks) {
    std::map<std::string, Clip> clips;
    for (const auto& l : corva::sim::journal()) {
      size_t at = l.find(" clip /mnt/extsd/");
      size_t d = l.find(" closed duration=");
      size_t n = l.find(" length=");
      if (at == std::string::npos || d == std::string::npos || n == std::string::npos) continue;
      std::string path = l.substr(at + 6, d - at - 6);
      Clip& c = clips[path];
      c.duration_us = std::stoull(l.substr(d + 17));
      c.length = std::stoull(l.substr(n + 8));
      auto it = acks.find(path);
      c.acked = it == acks.end() ? SIZE_MAX : it->second;
    }
    return clips;
  }

  // One device root per checking thread: its card image and /tmp.
  struct Bench {
    std::string root;
    std::vector<std::string> env;  // the environment with DEVICE_ROOT = root
    Sectors card;                  // the card after `applied` writes
    size_t applied = 0;
  };

  void makeBench(Bench* b, int n) {
    b->root = tree()->path("/bench" + std::to_string(n));
    for (const char* d : {"/dev", "/proc", "/tmp"}) std::filesystem::create_directories(b->root + d);
    for (const char* f : {"/proc/mounts", "/dev/mmcblk0p1"}) ::close(::open((b->root + f).c_str(), O_CREAT | O_WRONLY, 0644));
    for (const char* node : {"/dev/plix", "/dev/mmcblk0"})
      std::filesystem::create_symlink(b->root + "/card.img", b->root + node);
    for (char** e = environ; *e != nullptr; ++e)
      if (strncmp(*e, "DEVICE_ROOT=", 12) != 0) b->env.emplace_back(*e);
    b->env.push_back("DEVICE_ROOT=" + b->root);
  }

  static int run(const Bench& b, const std::vector<std::string>& args, std::string* out) {
    std::vector<char*> argv, envp;
    std::vector<std::string> copy = args, env = b.env;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string log = b.root + "/tmp/run.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
      int st = 0;
      waitpid(pid, &st, 0);
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    *out = testsupport::readFile(log);
    return status;
  }

  static void writeCard(const Bench& b, const Sectors& card) {
    std::string img = b.root + "/card.img";
    int fd = ::open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kCardSectors * 512)), 0);
    std::string run_data;
    uint32_t run_first = 0;
    auto flush = [&] {
      if (!run_data.empty()) {
        ASSERT_EQ(pwrite(fd, run_data.data(), run_data.size(), static_cast<off_t>(run_first) * 512),
                  static_cast<ssize_t>(run_data.size()));
      }
      run_data.clear();
    };
    for (const auto& [sector, bytes] : card) {
      if (run_data.empty() || sector != run_first + run_data.size() / 512) {
        flush();
        run_first = sector;
      }
      run_data += bytes;
    }
    flush();
    ::close(fd);
  }

  // The checks of one cut on the bench's card; `format_done` says whether
  // the format had reached the card.
  void checkCut(const Bench& b, size_t cut, bool format_done, const std::map<std::string, Clip>& clips) {
    std::string out;
    int rc = run(b, {FSCK_PLIX_BIN, "/dev/mmcblk0p1"}, &out);
    if (!format_done && kFormatAgain.count(rc) != 0) return;
    ASSERT_EQ(rc, 0) << "repair: " << out;
    rc = run(b, {FSCK_PLIX_BIN, "-n", "/dev/mmcblk0p1"}, &out);
    ASSERT_EQ(rc, 0) << "check after the repair: " << out;
    ASSERT_EQ(out.find("PLIX check found damage"), std::string::npos) << "check after the repair: " << out;
    rc = run(b, {PLIXVERIFY_BIN, "-u", "-w", b.root + "/tmp", b.root + "/card.img"}, &out);
    ASSERT_EQ(rc, 0) << "verifier: " << out;
    // The volume object reads its device paths through DEVICE_ROOT: one
    // mount at a time.
    std::lock_guard<std::mutex> lock(mount_mutex_);
    setenv("DEVICE_ROOT", b.root.c_str(), 1);
    mountAndRead(cut, clips);
    setenv("DEVICE_ROOT", tree()->root().c_str(), 1);
  }

  void mountAndRead(size_t cut, const std::map<std::string, Clip>& clips) {
    int err = 0;
    std::shared_ptr<PLIX> vol = PLIX::create(&err, "/dev/mmcblk0p1", 0, plix::kOpMount, 0);
    ASSERT_EQ(err, 0) << "mount";
    const plix::PLIXFormatInfo& info = vol->format_info_;
    std::set<std::string> seen;
    for (uint32_t k = 0; k < info.folder_count && k < 4; ++k) {
      char name[13] = {};
      memcpy(name, info.folders[k].name, 12);
      auto folder = vol->findEntry(std::string("/") + name);
      ASSERT_TRUE(folder) << name;
      EXPECT_EQ(folder->plix_reserved_files_.size(), info.folders[k].count) << name << " lost files";
      for (const auto& f : folder->plix_reserved_files_) {
        if (!f.used_ || !f.entry_) continue;
        std::string path = "/mnt/extsd/" + std::string(name) + "/" + f.entry_->name_;
        seen.insert(path);
        auto file = vol->newFile(false, false, f.entry_);
        ASSERT_TRUE(file);
        // The clip's header, then as much as it gives (the reserved file
        // runs on past the clip).
        std::vector<uint8_t> bytes(corva::sim::kClipHeaderSize);
        ssize_t n = file->read(bytes.data(), bytes.size(), 0);
        corva::sim::ClipHeader h;
        if (n == static_cast<ssize_t>(bytes.size()) && corva::sim::decodeClipHeader(bytes.data(), bytes.size(), &h) &&
            h.length > bytes.size()) {
          bytes.resize(static_cast<size_t>(std::min<uint64_t>(h.length, static_cast<uint64_t>(file->fileSize()))));
          n = file->read(bytes.data(), bytes.size(), 0);
        }
        file->close();
        ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << path;
        corva::sim::ClipCheck c = corva::sim::checkClip(bytes.data(), bytes.size());
        // A first header promises nothing; a final one every record.
        EXPECT_TRUE(c.ok()) << path << ": " << c.problem;
        auto it = clips.find(path);
        if (it == clips.end() || it->second.acked > cut) continue;
        EXPECT_EQ(c.header.length, it->second.length) << path << " acknowledged at write " << it->second.acked;
        EXPECT_EQ(c.header.duration_us, it->second.duration_us) << path;
      }
    }
    for (const auto& [path, clip] : clips)
      if (clip.acked <= cut) {
        EXPECT_EQ(seen.count(path), 1u) << path << " acknowledged at write " << clip.acked;
      }
  }

  std::mutex mount_mutex_;  // held across a mount of a bench's card
};

TEST_F(PowerCutTest, EveryCutOfARecordingSessionLeavesAcknowledgedClipsWhole) {
  carddrv::setWriteLog(true);
  format();
  if (HasFatalFailure()) return;
  const size_t format_writes = carddrv::writeLogSize();
  ASSERT_GE(format_writes, 2u);
  AckObserver obs;
  record(&obs);
  if (HasFatalFailure()) return;
  const std::vector<carddrv::WriteRecord> writes = carddrv::writeLog();
  carddrv::setWriteLog(false);
  const std::map<std::string, Clip> clips = closedClips(obs.acks());
  // The format ends with the backup boot sector and then the marked
  // primary: a cut before the last write leaves an unmarked card, formatted
  // again, and a whole card has a backup equal to its primary, which the
  // verifier checks.
  ASSERT_EQ(writes[format_writes - 1].first, 8192u) << "marked boot sector last";  // partition at 8192
  ASSERT_EQ(writes[format_writes - 2].first, 8192u + 6) << "its backup before it";
  ASSERT_TRUE(writes[format_writes - 1].data == writes[format_writes - 2].data) << "boot sector and backup last";
  ASSERT_GE(clips.size(), 4u) << "driving clips and the event clip";
  for (const auto& [path, clip] : clips) ASSERT_LE(clip.acked, writes.size()) << path << " never acknowledged";

  // The cuts: after each whole write, and halfway into a sample of the
  // multi-sector ones.
  struct Cut {
    size_t whole;    // writes on the card
    size_t sectors;  // and this many sectors of the next one
  };
  std::vector<Cut> cuts;
  size_t multi = 0;
  for (size_t k = 0; k <= writes.size(); ++k) {
    cuts.push_back({k, 0});
    size_t n = k < writes.size() ? writes[k].data.size() / 512 : 0;
    if (n > 1 && multi++ % kInsideEvery == 0) cuts.push_back({k, n / 2});
  }
  printf("%zu writes (%zu of the format), %zu cuts, %zu clips\n", writes.size(), format_writes, cuts.size(),
         clips.size());

  // The cut cards are checked on four benches side by side; corvaLog and
  // the checks' own output go to files.
  constexpr int kBenches = 4;
  std::vector<Bench> benches(kBenches);
  for (int t = 0; t < kBenches; ++t) makeBench(&benches[static_cast<size_t>(t)], t);
  std::vector<std::thread> threads;
  for (int t = 0; t < kBenches; ++t) {
    threads.emplace_back([&, t] {
      Bench& b = benches[static_cast<size_t>(t)];
      for (size_t c = static_cast<size_t>(t); c < cuts.size() && !HasFailure(); c += kBenches) {
        const Cut& cut = cuts[c];
        for (; b.applied < cut.whole; ++b.applied)
          apply(&b.card, writes[b.applied], writes[b.applied].data.size() / 512);
        SCOPED_TRACE(cut.sectors == 0 ? "after write " + std::to_string(cut.whole)
                                      : "inside write " + std::to_string(cut.whole) + " after " +
                                            std::to_string(cut.sectors) + " of " +
                                            std::to_string(writes[cut.whole].data.size() / 512) + " sectors");
        if (cut.sectors == 0) {
          writeCard(b, b.card);
        } else {
          Sectors partial = b.card;
          apply(&partial, writes[cut.whole], cut.sectors);
          writeCard(b, partial);
        }
        checkCut(b, cut.whole, cut.whole >= format_writes, clips);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
