// A device tree whose /dev/plix (and /dev/mmcblk0) is a sparse card image,
// with a volume object opened on it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_tree.h"
#include "plix.h"

namespace cardtest {

// Lines of fsck.fat output other than its banner, summary and the findings
// every layout card has (the blank label in the boot sector).
std::string fsckFindings(const std::string& output);

class CardImageTest : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes a fresh sparse image of `sectors` sectors at /card.img and links
  // /dev/plix and /dev/mmcblk0 to it; opens a volume object on it.
  void makeCard(uint64_t sectors, int op = 0, unsigned flags = 0);
  std::string imagePath() const;
  // Raw image access for setting up and checking.
  void pokeImage(uint64_t offset, const void* data, size_t size);
  std::vector<uint8_t> peekImage(uint64_t offset, size_t size);

  // Runs a host tool on files of the tree; its output (stdout and stderr)
  // and exit code.
  static int sh(const std::string& cmd, std::string* out = nullptr);
  // A card of `card_sectors` with one FAT32 partition (type 0x0C) at card
  // sector 8192, laid out by mkfs.fat with the given options.
  void makeFatCard(uint64_t card_sectors, const std::string& mkfs_options);
  // First cluster of the folder `name83` (11 record bytes) in the root of
  // the partition at card sector 8192; 0 when there is none.
  uint32_t rootFolderCluster(const std::string& name83);
  // Writes partition entry `slot` of the table (and 55 AA).
  void setPartition(int slot, uint8_t type, uint32_t lba, uint32_t sectors);
  // mtools command (e.g. "mdir", "mcopy") on the partition at card sector
  // 8192; args follow "-i <image>@@offset".
  std::string mtools(const std::string& tool, const std::string& args, int* rc = nullptr);
  // fsck.fat -n on a copy of the partition; its output.
  std::string fsckPartition(int* rc, uint32_t lba = 8192);
  // A card with a raw table and an empty file system made by the layout's
  // own boot-record format (volume in the format operation).
  void makeFormattedCard(uint64_t card_sectors);
  // Reads the table and the boot record of partition 1 into plix_.
  int loadPbr();

  std::shared_ptr<plix::PLIX> plix_;
};

}  // namespace cardtest
