// The drive log on a card image served by plix.fuse: a buffer write, a
// rename and the power-off circular write go through the mount; after the
// unmount the card checker and the independent verifier pass. Skipped where
// nothing can be mounted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clock.h"
#include "config_files.h"
#include "controller_globals.h"
#include "card_mount.h"
#include "device_tree.h"
#include "drive_log.h"
#include "gps_packet.h"
#include "ipc_purge.h"
#include "shm_areas.h"

namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns its exit status. It returns -1 when the command
// did not exit normally, so a command killed by a signal never counts as success.
int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

using testsupport::readFile;

// Each test gets its own device tree with a card image, a fake clock and freshly created shared
// memory holding a start packet. TearDown releases these in roughly the reverse order.
class DriveLogFuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<testsupport::DeviceTree>();
    root_ = tree_->root();
    mount_dir_ = root_ + "/mnt/extsd";
    card_ = std::make_unique<testsupport::CardMount>(*tree_, MKFS_PLIX, PLIX_FUSE);
    // The wall clock is fixed, which is why the full log below is always renamed to
    // 20240307_080509.drv.
    clk::fake({1709798709, 0}, {1000, 0});
    // Leftover IPC from an earlier run is purged first. The areas are then created, looked up and
    // attached, in that order.
    testsupport::ipc_purge();
    Create_All_Shm_Id_cmd_packet(0);
    Get_Id_All_Shm_Id_cmd_packet(0);
    Attach_All_Shm_Id_cmd_packet(0);
    Gps_PsData p;
    memset(&p, 0, sizeof p);
    p.status = 'A';
    p.mileage = 5000;
    // Every drive record is built from this start packet. Mileage 5000 is stored in a record as
    // 50.
    Write_shm_packet_start(&p, kGpsPacketSize);
  }
  void TearDown() override {
    // The card is released while the tree that holds the mount point still exists.
    card_.reset();  // unmounts
    if (drv_file_list) clearList(drv_file_list);
    Detach_All_Shm_Id_cmd_packet(0);
    testsupport::ipc_purge();
    clk::real();
    tree_.reset();
  }

  std::unique_ptr<testsupport::DeviceTree> tree_;
  std::unique_ptr<testsupport::CardMount> card_;
  std::string root_, mount_dir_;
};

TEST_F(DriveLogFuseTest, LogIsWrittenRenamedAndWrappedThroughTheMount) {
  const std::string why = testsupport::CardMount::unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(card_->format(), "");
  bool refused = false;
  const std::string failed = card_->mount(&refused);
  if (refused) GTEST_SKIP() << "FUSE cannot mount here: " << failed;
  ASSERT_EQ(failed, "");

  // Setting 4 gives a ten-second period and a buffer of six records. The six saves therefore flush
  // once: a 12-byte header plus 6 records of 44 bytes.
  Drive_Log_Start(4);
  ASSERT_TRUE(fs::is_directory(mount_dir_ + "/DrvInfo"));
  for (int i = 0; i < 6; i++) SaveFlashData();
  EXPECT_EQ(fs::file_size(mount_dir_ + "/DrvInfo/tavor_000.drv"), 12u + 6u * 44u);

  // A full log is renamed through the mount.
  Flash_Setting_rData.count = kDrvMaxRecords - 6;
  // With the count six short of the maximum, this flush of six fills the log. The log is then
  // renamed to the current time and no tavor_000.drv is left.
  for (int i = 0; i < 6; i++) SaveFlashData();
  EXPECT_TRUE(fs::exists(mount_dir_ + "/DrvInfo/20240307_080509.drv"));
  EXPECT_FALSE(fs::exists(mount_dir_ + "/DrvInfo/tavor_000.drv"));

  // A log past its capacity is written in place at power-off.
  {
    // A zero-filled file of exactly kDrvCircularSize, written in 64 KiB pieces, serves as a full
    // ring log on the mount.
    std::ofstream big(mount_dir_ + "/DrvInfo/tavor_000.drv", std::ios::binary);
    const std::string zeros(1 << 16, '\0');
    for (size_t left = kDrvCircularSize; left > 0;) {
      const size_t n = std::min(left, zeros.size());
      big.write(zeros.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  // Count kDrvMaxRecords + 2 with next 2 describes a ring that has wrapped by two records, so the
  // next records land from position 2 on.
  Flash_Setting_rData.count = kDrvMaxRecords + 2;
  Flash_Setting_rData.next = 2;
  // Three saves stay under the buffer of six, so only the power-off write puts them in the file.
  for (int i = 0; i < 3; i++) SaveFlashData();
  EXPECT_EQ(ZV_Flash_Memdata_WriteFile_PowerOff(), 0);
  const std::string log = readFile(mount_dir_ + "/DrvInfo/tavor_000.drv");
  ASSERT_EQ(log.size(), static_cast<size_t>(kDrvCircularSize));
  FLASH_SAVE_VALUE_STRUCT r;
  // Position 2 holds the first of the three records, with mileage 5000 stored as 50.
  memcpy(&r, log.data() + kDrvHeaderSize + 2 * kDrvRecordSize, sizeof r);
  EXPECT_EQ(r.mileage_hm, 50);
  EXPECT_EQ(r.status, 'A');

  card_->unmount();
  card_->privateMounts();
  const std::string out = root_ + "/tmp/check.log";
  // The checker and the verifier run on the image only after the unmount, with the tree as the
  // device root.
  EXPECT_EQ(sh("DEVICE_ROOT='" + root_ + "' '" FSCK_PLIX "' -n /dev/mmcblk0p1 > '" + out + "' 2>&1"), 0)
      << readFile(out);
  EXPECT_EQ(sh("'" PLIXVERIFY "' -u -w '" + root_ + "/tmp' '" + root_ + "/card.img' > '" + out + "' 2>&1"), 0)
      << readFile(out);
}

// The card's configuration copy is replaced through the card daemon's
// rename, over the copy before it.
TEST_F(DriveLogFuseTest, CardConfigCopyIsReplacedWholeThroughTheMount) {
  const std::string why = testsupport::CardMount::unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(card_->format(), "");
  bool refused = false;
  const std::string failed = card_->mount(&refused);
  if (refused) GTEST_SKIP() << "FUSE cannot mount here: " << failed;
  ASSERT_EQ(failed, "");

  // The card is marked present only for the configuration writes and marked absent again
  // afterwards.
  SdCard_In_State = 1;
  // Two different 500-byte records show that the second replaces the first whole and that no
  // temporary .new copy stays behind.
  for (unsigned char fill : {'a', 'b'}) {
    const std::string rec(500, static_cast<char>(fill));
    EXPECT_EQ(ZV_Write_Config_to_Card(reinterpret_cast<const unsigned char*>(rec.data()), 500), 500);
    EXPECT_EQ(readFile(mount_dir_ + "/config.bin"), rec);
    EXPECT_FALSE(fs::exists(mount_dir_ + "/config.bin.new"));
  }
  SdCard_In_State = 0;

  card_->unmount();
  card_->privateMounts();
  const std::string out = root_ + "/tmp/check.log";
  EXPECT_EQ(sh("DEVICE_ROOT='" + root_ + "' '" FSCK_PLIX "' -n /dev/mmcblk0p1 > '" + out + "' 2>&1"), 0)
      << readFile(out);
}

}  // namespace
