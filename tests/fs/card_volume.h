// A volume opened on a FAT card image laid out by mkfs.fat, with the library
// log going to a file of the tree.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Log.h"
#include "card_image_fixture.h"
#include "plix.h"

namespace cardtest {

class CardVolumeTest : public CardImageTest {
 protected:
  // The log goes to `log_path` of the tree while the test runs.
  explicit CardVolumeTest(const char* log_path) : log_path_(log_path) {}

  void SetUp() override {
    CardImageTest::SetUp();
    corvaLog.redirect(tree()->path(log_path_).c_str());
  }
  void TearDown() override {
    vol_.reset();
    corvaLog.redirect("/dev/stdout");
    CardImageTest::TearDown();
  }
  std::string log() { return tree()->read(log_path_); }
  // Host path of the log file.
  std::string logFile() { return tree()->path(log_path_); }

  // A card of `card_sectors` made by mkfs.fat with `mkfs_options`; vol_ is
  // opened on its partition.
  void openVolume(uint64_t card_sectors, const std::string& mkfs_options) {
    makeFatCard(card_sectors, mkfs_options);
    plix_.reset();
    tree()->write("/dev/mmcblk0p1", "");
    tree()->write("/proc/mounts", "");
    int err = 0;
    testing::internal::CaptureStdout();
    vol_ = plix::PLIX::create(&err, "/dev/mmcblk0p1", 0, 0, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(err, 0);
  }

  std::shared_ptr<plix::PLIX> vol_;

 private:
  const char* log_path_;
};

}  // namespace cardtest
