// The controller's card start-up and format steps as a process, with the
// real card tools and volume_watcher, on a sparse card image in a display
// board's tree: a blank card formatted after the user confirms, the boot
// on that card, the card monitor beside the controller while the card is
// pulled and put back, and the card checked at the end. Every mount is
// unmounted in the teardown, also when a check fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_tree.h"
#include "card_mount.h"
#include "device_programs.h"
#include "ipc_purge.h"
#include "node_table.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kModel = 3;  // a display board
constexpr const char* kBin = DASHCAM_BIN;
// Room for several files of every folder at the configured sizes.
constexpr uint64_t kCardBytes = 4ull << 30;
// A kernel line whose size text lies in columns 39-70: a card of 7.40 GB.
constexpr const char* kDmesgCardLine = "[    2.345678] mmcblk0: mmc0:aaaa SC08G 7.40 GiB\n";

// Where the first partition starts, from the card's partition table.
constexpr uint64_t kSector = 512;
constexpr size_t kMbrEntry1 = 446;
constexpr size_t kEntryFirstLba = 8;
constexpr size_t kMbrSignature = 510;
// What volume_watcher probes of the partition node.
constexpr size_t kProbeBytes = 4096;

constexpr int kWaitSeconds = 90;

uint32_t ld32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

int sh(const std::string& cmd, std::string* out = nullptr) { return testsupport::hostShell(cmd, out); }

// A program of the test (the controller, the card monitor) with its
// standard output and error in a file; killed at the latest when dropped.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::string& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() { stop(SIGKILL); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool running() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  void stop(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class CardImageBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::CardMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
    {
      // A small card of its own tells whether FUSE can mount here at all.
      testsupport::DeviceTree probe;
      testsupport::CardMount card(probe, bin("mkfs.plix"), bin("plix.fuse"));
      ASSERT_EQ(card.format(), "");
      bool refused = false;
      const std::string failed = card.mount(&refused);
      if (refused) GTEST_SKIP() << "FUSE cannot mount here: " << failed;
      ASSERT_EQ(failed, "");
    }
    tree_ = std::make_unique<testsupport::BoardTree>(kModel);
    for (const char* d : {"/data/runs", "/data/etc", "/tmp/runs", "/mnt/extsd", "/system/bin", "/run"})
      fs::create_directories(tree_->path(d));
    for (const char* p : {"fsck.plix", "mkfs.plix", "plix.fuse"})
      fs::copy_file(bin(p), tree_->path(std::string("/system/bin/") + p));
    testsupport::install_fakes(*tree_, {"dmesg", "reboot", "umount"});
    tree_->write("/.fake/dmesg.txt", kDmesgCardLine);
    // A blank card: no partition table, nothing in the partition node.
    {
      std::ofstream img(image(), std::ios::binary);
    }
    fs::resize_file(image(), kCardBytes);
    for (const char* node : {"/dev/plix", "/dev/mmcblk0"}) {
      fs::remove(tree_->path(node));
      fs::create_symlink("../card.img", tree_->path(node));
    }
    tree_->write("/dev/mmcblk0p1", std::string(kProbeBytes, '\0'));
    mirror_ = std::make_unique<testsupport::MountMirror>(*tree_);
  }

  void TearDown() override {
    controller_.reset();
    watcher_.reset();
    if (mirror_) mirror_->unmountAll();
    mirror_.reset();
    testsupport::ipc_purge();
    tree_.reset();
  }

  static std::string bin(const std::string& name) { return std::string(kBin) + "/" + name; }
  std::string image() const { return tree_->path("/card.img"); }
  std::string journal() const { return tree_->read("/.runner/journal"); }

  // One boot of the controller, its log in the tree's /tmp/<log>. The
  // shared memory of an earlier boot is gone, as after a reboot.
  void boot(const std::string& log) {
    controller_.reset();
    testsupport::ipc_purge();
    fs::remove(tree_->path("/.runner/journal"));
    log_ = "/tmp/" + log;
    controller_ = std::make_unique<Program>(std::vector<std::string>{bin("v3start_kr220"), std::to_string(kModel)},
                                            tree_->path(log_));
  }
  std::string log() const { return tree_->read(log_); }
  // Stops the controller and takes every mount down, as a power cut would.
  void halt() {
    controller_.reset();
    mirror_->unmountAll();
  }

  // Waits until the tree file holds the text (so many times); false when
  // the controller ended or the time ran out.
  bool waitFor(const std::string& device_path, const std::string& text, int times = 1) {
    for (int i = 0; i < kWaitSeconds * 20; i++) {
      if (count_of(tree_->read(device_path), text) >= times) return true;
      if (controller_ && !controller_->running()) return count_of(tree_->read(device_path), text) >= times;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool waitForMounts(int n) {
    for (int i = 0; i < kWaitSeconds * 20 && mirror_->cardMounts() != n; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return mirror_->cardMounts() == n;
  }

  // A press of the enter key of the board, held for a few ticks.
  void pressEnter() {
    const std::string line = board::gpio_value_path(201);
    tree_->set(line, "0");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    tree_->set(line, "1");
  }

  // What the kernel does once the card's partition table changed: the
  // partition node shows the new partition's first sectors.
  void rereadPartitionTable() {
    std::ifstream img(image(), std::ios::binary);
    unsigned char mbr[kSector] = {};
    img.read(reinterpret_cast<char*>(mbr), sizeof mbr);
    ASSERT_EQ(mbr[kMbrSignature], 0x55);
    ASSERT_EQ(mbr[kMbrSignature + 1], 0xAA);
    const uint64_t first = ld32(mbr + kMbrEntry1 + kEntryFirstLba);
    std::string head(kProbeBytes, '\0');
    img.seekg(static_cast<std::streamoff>(first * kSector));
    img.read(head.data(), static_cast<std::streamsize>(head.size()));
    tree_->write("/dev/mmcblk0p1", head);
  }
  void insertCard() {
    fs::create_symlink("../card.img", tree_->path("/dev/mmcblk0"));
    rereadPartitionTable();
  }
  void sendBlockEvent(const std::string& line) {
    const int fd = ::open(tree_->path("/run/block-events").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fd);
  }

  // Journal lines of the card tools and the mounts, in order, up to the
  // first reboot line (the reboot end tries it more than once).
  std::vector<std::string> cardCommands() const {
    std::vector<std::string> out;
    for (const std::string& l : lines(journal())) {
      if (l.find("plix") != std::string::npos || l.find("mount") != std::string::npos ||
          l.rfind("/sbin/reboot", 0) == 0 || l.rfind("hdparm", 0) == 0)
        out.push_back(l);
      if (l.rfind("/sbin/reboot", 0) == 0) break;
    }
    return out;
  }

  // Folder rows (percent and size in MB) of the card-layout file and of the
  // checker's table.
  std::map<std::string, std::pair<int, int>> layoutRows() const {
    std::map<std::string, std::string> kv;
    for (const std::string& l : lines(tree_->read("/data/plix.cfg"))) {
      const size_t eq = l.find('=');
      if (eq != std::string::npos) kv[l.substr(0, eq)] = l.substr(eq + 1);
    }
    std::map<std::string, std::pair<int, int>> rows;
    for (int n = 1; n <= 4; n++) {
      const std::string k = "folder" + std::to_string(n);
      if (kv.count(k) != 0) rows[kv[k]] = {std::atoi(kv[k + "_percent"].c_str()), std::atoi(kv[k + "_size"].c_str())};
    }
    return rows;
  }
  std::map<std::string, std::pair<int, int>> checkerRows() const {
    std::map<std::string, std::pair<int, int>> rows;
    for (const std::string& l : lines(tree_->read("/tmp/sdcheck.txt"))) {
      char name[32] = {};
      int pct = 0, size = 0;
      if (sscanf(l.c_str(), "%31s %d%% %d MB #", name, &pct, &size) == 3) rows[name] = {pct, size};
    }
    return rows;
  }

  std::unique_ptr<testsupport::BoardTree> tree_;
  std::unique_ptr<testsupport::MountMirror> mirror_;
  std::unique_ptr<Program> controller_;
  std::unique_ptr<Program> watcher_;
  std::string log_;
};

TEST_F(CardImageBoot, BlankCardIsFormattedOnConfirmThenBootsAndSurvivesACardChangeBesideTheMonitor) {
  // 1. A blank card: no layout, the first-check question; enter confirms
  // and the format steps run the real checker, formatter and daemon.
  boot("boot1.log");
  ASSERT_TRUE(waitFor("/.runner/journal", "SD_Format_Wait")) << log();
  EXPECT_NE(log().find("PLIX not detected. need format."), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the dialog waits for a key
  pressEnter();
  ASSERT_TRUE(waitFor("/.runner/journal", "/sbin/reboot")) << log();
  EXPECT_NE(log().find("[v3start] SDcard First key0_enteH PX_V_FORMAT_START\r"), std::string::npos);
  EXPECT_NE(log().find("[v3start] SD_Format_Step_Start step=24 reboot Now. \r\n\n"), std::string::npos);
  EXPECT_EQ(cardCommands(), (std::vector<std::string>{
                                "/system/bin/fsck.plix /dev/mmcblk0p1 > /tmp/sdcheck.txt",
                                "/bin/mount -t vfat /dev/mmcblk0p1 /mnt/extsd",
                                "/bin/umount /mnt/extsd",
                                "cat /data/plix.cfg",
                                "/system/bin/fsck.plix /dev/mmcblk0p1",
                                "/system/bin/mkfs.plix -f /dev/mmcblk0 /data/plix.cfg driving",
                                "hdparm -z /dev/mmcblk0",
                                "/system/bin/plix.fuse /mnt/extsd/",
                                "/sbin/reboot",
                            }));
  EXPECT_EQ(mirror_->cardMounts(), 1) << "the daemon mounted the new card";
  halt();
  rereadPartitionTable();

  // 2. The boot on that card: checked, mounted once, the configuration
  // loaded, the folder sizes as the layout file asks, recording starts.
  boot("boot2.log");
  ASSERT_TRUE(waitFor("/.runner/journal", "/system/app/rec")) << log();
  EXPECT_NE(log().find("Movie Directory detected. SDcard OK.."), std::string::npos) << log();
  EXPECT_NE(log().find("[v3_card] SdCard_First_Load_Config_New"), std::string::npos);
  EXPECT_NE(log().find("[v3_card] PLIX check_err=0 "), std::string::npos) << log();
  EXPECT_EQ(count_of(journal(), "/system/bin/plix.fuse /mnt/extsd/\n"), 1);
  EXPECT_EQ(mirror_->cardMounts(), 1);
  EXPECT_EQ(count_of(journal(), "/sbin/reboot"), 0);
  const auto layout = layoutRows();
  EXPECT_EQ(layout.size(), 3u);
  EXPECT_EQ(checkerRows(), layout);
  halt();

  // 3. The card monitor as the boot scripts start it, then the controller:
  // the checker takes the card from the monitor's daemon, and one mount
  // remains, the controller's.
  watcher_ = std::make_unique<Program>(std::vector<std::string>{bin("volume_watcher")}, tree_->path("/tmp/watcher.log"));
  ASSERT_TRUE(waitFor("/tmp/watcher.log", "Successfully mounted PLIX volume `/dev/mmcblk0p1` on `/mnt/extsd`"))
      << tree_->read("/tmp/watcher.log");
  fs::remove(tree_->path("/tmp/fake.journal"));
  boot("boot3.log");
  ASSERT_TRUE(waitFor("/.runner/journal", "/system/app/rec")) << log();
  EXPECT_NE(log().find("Movie Directory detected. SDcard OK.."), std::string::npos) << log();
  EXPECT_EQ(mirror_->cardMounts(), 1);
  EXPECT_EQ(count_of(journal(), "/system/bin/plix.fuse /mnt/extsd/\n"), 1);
  EXPECT_EQ(count_of(tree_->read("/tmp/fake.journal"), "umount -f /mnt/extsd\n"), 1)
      << "the checker unmounted the monitor's mount";

  // Pulled: the monitor unmounts, the controller announces the missing card.
  tree_->remove_card();
  sendBlockEvent("remove partition /dev/mmcblk0p1\n");
  ASSERT_TRUE(waitFor("/tmp/watcher.log", "partition '/dev/mmcblk0p1' removed")) << tree_->read("/tmp/watcher.log");
  EXPECT_TRUE(waitForMounts(0));
  ASSERT_TRUE(waitFor("/.runner/journal", "AL_noSD")) << log();
  EXPECT_NE(log().find("[v3start] Sd Card Removed. recording stop Now! \r"), std::string::npos);
  EXPECT_EQ(count_of(journal(), "/sbin/reboot"), 0);

  // Put back: the monitor mounts it again, the controller reboots at once.
  insertCard();
  sendBlockEvent("add partition /dev/mmcblk0p1\n");
  ASSERT_TRUE(waitFor("/.runner/journal", "/sbin/reboot")) << log();
  EXPECT_NE(log().find("[v3start] Sd Card Insert! reboot Now! \r\n\n"), std::string::npos);
  ASSERT_TRUE(waitFor("/tmp/watcher.log", "partition '/dev/mmcblk0p1' inserted while 0"));
  EXPECT_TRUE(waitFor("/tmp/watcher.log", "Successfully mounted PLIX volume", 2)) << tree_->read("/tmp/watcher.log");
  EXPECT_EQ(mirror_->cardMounts(), 1);
  watcher_->stop(SIGTERM);
  halt();

  // 4. The card the controller made and used is sound.
  std::string out;
  sh("'" + bin("fsck.plix") + "' /dev/mmcblk0p1", &out);
  EXPECT_NE(out.find("PLIX check passed"), std::string::npos) << out;
  EXPECT_EQ(sh("'" + bin("plixverify") + "' -u '" + image() + "'", &out), 0) << out;
}

}  // namespace
