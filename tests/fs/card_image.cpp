/*
 * Builds the card-image fixture. makeCard sizes /card.img as a sparse file of 512-byte sectors,
 * links /dev/plix and /dev/mmcblk0 to it, and opens a volume on the partition node. pokeImage and
 * peekImage then read and write raw bytes at byte offsets. SetUp and TearDown reset the card
 * driver around each test, and TearDown drops the volume before that reset.
 */
#include "card_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "carddrv.h"

namespace cardtest {

void CardImageTest::SetUp() {
  DeviceTreeTest::SetUp();
  carddrv::reset();
}

void CardImageTest::TearDown() {
  plix_.reset();
  carddrv::reset();
  DeviceTreeTest::TearDown();
}

std::string CardImageTest::imagePath() const {
  // tree() is not const, hence the cast.
  return const_cast<CardImageTest*>(this)->tree()->path("/card.img");
}

void CardImageTest::makeCard(uint64_t sectors, int op, unsigned flags) {
  plix_.reset();
  std::string img = imagePath();
  int fd = ::open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(sectors * 512)), 0);
  ::close(fd);
  for (const char* node : {"/dev/plix", "/dev/mmcblk0"}) {
    std::filesystem::remove(tree()->path(node));
    std::filesystem::create_symlink(img, tree()->path(node));
  }
  plix_ = std::make_shared<plix::PLIX>("/dev/mmcblk0p1", 0, 1, op, flags);
  ASSERT_EQ(plix_->__openDevice(), 0);
  carddrv::clearTrace();
}

void CardImageTest::pokeImage(uint64_t offset, const void* data, size_t size) {
  int fd = ::open(imagePath().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, data, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
  ::close(fd);
}

std::vector<uint8_t> CardImageTest::peekImage(uint64_t offset, size_t size) {
  std::vector<uint8_t> out(size);
  int fd = ::open(imagePath().c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pread(fd, out.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
  ::close(fd);
  return out;
}

}  // namespace cardtest
