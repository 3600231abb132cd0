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

  std::shared_ptr<plix::PLIX> plix_;
};

}  // namespace cardtest
