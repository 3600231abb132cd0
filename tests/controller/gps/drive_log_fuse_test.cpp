// The drive log on a card image served by plix.fuse: a buffer write, a
// rename and the power-off circular write go through the mount; after the
// unmount the card checker and the independent verifier pass. Skipped where
// nothing can be mounted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "clock.h"
#include "device_tree.h"
#include "drive_log.h"
#include "gps_packet.h"
#include "ipc_purge.h"
#include "shm_areas.h"

namespace {

namespace fs = std::filesystem;

int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DriveLogFuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<testsupport::DeviceTree>();
    root_ = tree_->root();
    mount_dir_ = root_ + "/mnt/extsd";
    clk::fake({1709798709, 0}, {1000, 0});
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(0);
    Get_Id_All_Shm_Id_cmd_packet(0);
    Attach_All_Shm_Id_cmd_packet(0);
    Gps_PsData p;
    memset(&p, 0, sizeof p);
    p.status = 'A';
    p.mileage = 5000;
    Write_shm_packet_start(&p, kGpsPacketSize);
  }
  void TearDown() override {
    unmount();
    if (drv_file_list) clearList(drv_file_list);
    Detach_All_Shm_Id_cmd_packet(0);
    testsupport::ipc_purge();
    clk::real();
    tree_.reset();
  }
  void makeCard() {
    for (const char* d : {"/dev", "/proc", "/tmp", "/mnt/extsd", "/system/etc"}) fs::create_directories(root_ + d);
    ASSERT_EQ(sh("truncate -s 1200M '" + root_ + "/card.img'"), 0);
    fs::create_symlink("../card.img", root_ + "/dev/plix");
    fs::create_symlink("../card.img", root_ + "/dev/mmcblk0");
    tree_->write("/dev/mmcblk0p1", "");
    tree_->write("/system/etc/plix.cfg",
                 "[general]\nlabel=\nkeep_root_files=0\n\n[driving]\nfolders=1\nmode=driving\nsignature=SIMCARD\n"
                 "folder1=AlwaysMovie\nfolder1_size=8\nfolder1_percent=30\n");
    privateMounts();
    ASSERT_EQ(sh("DEVICE_ROOT='" + root_ + "' '" MKFS_PLIX "' -f /dev/mmcblk0 /system/etc/plix.cfg driving > '" +
                 root_ + "/tmp/mkfs.log' 2>&1"),
              0)
        << readFile(root_ + "/tmp/mkfs.log");
  }
  // The card tools see only this tree's mounts.
  void privateMounts() {
    fs::remove(root_ + "/proc/mounts");
    sh("grep ' " + root_ + "/' /proc/mounts > '" + root_ + "/proc/mounts' || true");
  }
  bool mounted() {
    std::ifstream in("/proc/mounts");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("plix.fuse " + mount_dir_ + " ", 0) == 0) return true;
    return false;
  }
  void mount() {
    fs::remove(root_ + "/proc/mounts");
    fs::create_symlink("/proc/mounts", root_ + "/proc/mounts");
    const std::string log = root_ + "/tmp/fuse.log";
    const int rc = sh("DEVICE_ROOT='" + root_ + "' '" PLIX_FUSE "' /mnt/extsd > '" + log + "' 2>&1");
    if (rc != 0 && readFile(log).find("fuse") != std::string::npos)
      GTEST_SKIP() << "FUSE cannot mount here: " << readFile(log);
    ASSERT_EQ(rc, 0) << readFile(log);
    mounted_ = true;
    for (int i = 0; i < 100 && !mounted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(mounted()) << readFile(log);
  }
  void unmount() {
    if (!mounted_) return;
    if (sh("fusermount3 -u '" + mount_dir_ + "' 2>/dev/null") != 0) sh("fusermount3 -uz '" + mount_dir_ + "'");
    for (int i = 0; i < 200 && (mounted() || daemonRunning()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mounted_ = false;
  }
  bool daemonRunning() {
    const std::string want = "DEVICE_ROOT=" + root_;
    for (const auto& d : fs::directory_iterator("/proc")) {
      const std::string name = d.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (readFile(d.path() / "cmdline").find("plix.fuse") == std::string::npos) continue;
      const std::string env = readFile(d.path() / "environ");
      for (size_t p = 0; p < env.size();) {
        size_t end = env.find('\0', p);
        if (end == std::string::npos) end = env.size();
        if (env.compare(p, end - p, want) == 0) return true;
        p = end + 1;
      }
    }
    return false;
  }

  std::unique_ptr<testsupport::DeviceTree> tree_;
  std::string root_, mount_dir_;
  bool mounted_ = false;
};

TEST_F(DriveLogFuseTest, LogIsWrittenRenamedAndWrappedThroughTheMount) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || sh("command -v fusermount3 >/dev/null") != 0)
    GTEST_SKIP() << "needs root, /dev/fuse and fusermount3";
  makeCard();
  mount();
  if (IsSkipped() || HasFatalFailure()) return;

  Drive_Log_Start(4);
  ASSERT_TRUE(fs::is_directory(mount_dir_ + "/DrvInfo"));
  for (int i = 0; i < 6; i++) SaveFlashData();
  EXPECT_EQ(fs::file_size(mount_dir_ + "/DrvInfo/tavor_000.drv"), 12u + 6u * 44u);

  // A full log is renamed through the mount.
  Flash_Setting_rData.count = kDrvMaxRecords - 6;
  for (int i = 0; i < 6; i++) SaveFlashData();
  EXPECT_TRUE(fs::exists(mount_dir_ + "/DrvInfo/20240307_080509.drv"));
  EXPECT_FALSE(fs::exists(mount_dir_ + "/DrvInfo/tavor_000.drv"));

  // A log past its capacity is written in place at power-off.
  {
    std::ofstream big(mount_dir_ + "/DrvInfo/tavor_000.drv", std::ios::binary);
    const std::string zeros(1 << 16, '\0');
    for (size_t left = kDrvCircularSize; left > 0;) {
      const size_t n = std::min(left, zeros.size());
      big.write(zeros.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  Flash_Setting_rData.count = kDrvMaxRecords + 2;
  Flash_Setting_rData.next = 2;
  for (int i = 0; i < 3; i++) SaveFlashData();
  EXPECT_EQ(ZV_Flash_Memdata_WriteFile_PowerOff(), 0);
  const std::string log = readFile(mount_dir_ + "/DrvInfo/tavor_000.drv");
  ASSERT_EQ(log.size(), static_cast<size_t>(kDrvCircularSize));
  FLASH_SAVE_VALUE_STRUCT r;
  memcpy(&r, log.data() + kDrvHeaderSize + 2 * kDrvRecordSize, sizeof r);
  EXPECT_EQ(r.mileage_hm, 50);
  EXPECT_EQ(r.status, 'A');

  unmount();
  privateMounts();
  const std::string out = root_ + "/tmp/check.log";
  EXPECT_EQ(sh("DEVICE_ROOT='" + root_ + "' '" FSCK_PLIX "' -n /dev/mmcblk0p1 > '" + out + "' 2>&1"), 0)
      << readFile(out);
  EXPECT_EQ(sh("'" PLIXVERIFY "' -u -w '" + root_ + "/tmp' '" + root_ + "/card.img' > '" + out + "' 2>&1"), 0)
      << readFile(out);
}

}  // namespace
