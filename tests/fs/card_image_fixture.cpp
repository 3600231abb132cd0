/*
 * Builds FAT32 card images for tests. makeFatCard formats with the host mkfs.fat at sector 8192
 * and writes the matching MBR entry, while makeFormattedCard uses the volume's own MBR and PBR
 * format code. fsckPartition, mtools and rootFolderCluster read the result back, and fsckFindings
 * keeps only the fsck lines a test should see. loadPbr rebuilds the MBR and PBR objects from the
 * image after a test changed it.
 */
#include "card_image_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "card_mount.h"
#include "carddrv.h"
#include "plix_mbr.h"
#include "plix_pbr.h"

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
  ASSERT_EQ(plix_->openDevice(), 0);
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

// Returns, each ending in a newline, the lines that neither start with an allowed prefix nor form
// the summary with " files, " and " clusters". Empty output gives an empty string.
std::string fsckFindings(const std::string& output) {
  static const char* const kAllowed[] = {
      "fsck.fat ",
      "Label '' stored in boot sector is not valid.",
      "  Auto-removing label from boot sector.",
      "Leaving filesystem unchanged.",
  };
  std::string left;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    bool ok = line.find(" files, ") != std::string::npos && line.find(" clusters") != std::string::npos;
    for (const char* a : kAllowed) ok = ok || line.rfind(a, 0) == 0;
    if (!ok) left += line + "\n";
  }
  return left;
}

int CardImageTest::sh(const std::string& cmd, std::string* out) { return testsupport::hostShell(cmd, out); }

void CardImageTest::makeFatCard(uint64_t card_sectors, const std::string& mkfs_options) {
  makeCard(card_sectors);
  std::string out;
  // Two 512-byte sectors make one KiB. A 1048576-sector card gives (1048576 - 8192) / 2 = 520192
  // KiB after the 8192-sector offset, and the type 0x0C entry below starts at that same sector.
  uint64_t kib = (card_sectors - 8192) / 2;
  ASSERT_EQ(sh("mkfs.fat -F 32 " + mkfs_options + " --offset 8192 '" + imagePath() + "' " +
               std::to_string(kib), &out), 0) << out;
  setPartition(0, 0x0C, 8192, static_cast<uint32_t>(card_sectors - 8192));
}

uint32_t CardImageTest::rootFolderCluster(const std::string& name83) {
  const uint64_t part = 8192ull * 512;
  std::vector<uint8_t> boot = peekImage(part, 512);
  auto le32 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); };
  // Standard FAT32 boot sector fields: byte 13 is sectors per cluster, 14-15 reserved sectors, 16
  // the FAT count, 36 sectors per FAT and 44 the root cluster. Data starts after the reserved area
  // and all FATs.
  uint32_t spc = boot[13];
  uint32_t reserved = static_cast<uint32_t>(boot[14] | boot[15] << 8);
  uint64_t fat = part + uint64_t{reserved} * 512;
  uint64_t data = part + (uint64_t{reserved} + uint64_t{boot[16]} * le32(&boot[36])) * 512;
  uint32_t c = le32(&boot[44]);
  // Follows the root chain until an end mark (0x0FFFFFF8 or above), a value below 2, or 64
  // clusters, so a looping chain cannot run forever.
  for (int guard = 0; c >= 2 && c < 0x0FFFFFF8 && guard < 64; ++guard) {
    std::vector<uint8_t> cl = peekImage(data + uint64_t{c - 2} * spc * 512, spc * 512);
    // An entry matches when the directory bit 0x10 of byte 11 is set and the 11-byte 8.3 name is
    // equal. The cluster joins the low word at byte 26 with the high word at byte 20.
    for (size_t i = 0; i + 32 <= cl.size(); i += 32)
      if ((cl[i + 11] & 0x10) && memcmp(&cl[i], name83.data(), 11) == 0)
        return static_cast<uint32_t>(cl[i + 26] | cl[i + 27] << 8 | cl[i + 20] << 16 | cl[i + 21] << 24);
    // Each FAT entry is 4 bytes, and its top four bits are masked off.
    c = le32(peekImage(fat + 4ull * c, 4).data()) & 0x0FFFFFFF;
  }
  return 0;
}

// Writes one MBR entry at 446 + 16 * slot, with the type at byte 4, start at 8 and size at 12,
// plus the 0x55 0xAA signature.
void CardImageTest::setPartition(int slot, uint8_t type, uint32_t lba, uint32_t sectors) {
  uint8_t e[16] = {};
  e[4] = type;
  memcpy(e + 8, &lba, 4);
  memcpy(e + 12, &sectors, 4);
  pokeImage(446 + 16 * slot, e, 16);
  uint8_t sig[2] = {0x55, 0xAA};
  pokeImage(510, sig, 2);
}

std::string CardImageTest::mtools(const std::string& tool, const std::string& args, int* rc) {
  std::string out;
  // 4194304 is 8192 * 512, the byte offset of the partition that makeFatCard writes. rc may be
  // null.
  int r = sh("MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + imagePath() + "@@4194304' " + args, &out);
  if (rc != nullptr) *rc = r;
  return out;
}

std::string CardImageTest::fsckPartition(int* rc, uint32_t lba) {
  std::string part = tree()->path("/part.img");
  std::string out;
  // A sparse copy with the space in front of the partition cut away is
  // quick where the file system can do it; a plain copy otherwise.
  std::string offset = std::to_string(static_cast<uint64_t>(lba) * 512);
  if (sh("cp --sparse=always '" + imagePath() + "' '" + part + "' && fallocate --collapse-range --offset 0 --length " +
         offset + " '" + part + "'") != 0) {
    // Fallback: when lba is a multiple of 8192, the copy skips whole 4 MiB blocks, so lba 8192
    // skips one. Otherwise it skips lba 512-byte blocks.
    std::string bs = lba % 8192 == 0 ? "4M" : "512";
    std::string skip = std::to_string(lba % 8192 == 0 ? lba / 8192 : lba);
    sh("dd if='" + imagePath() + "' of='" + part + "' bs=" + bs + " skip=" + skip + " conv=sparse status=none");
  }
  *rc = sh("fsck.fat -n '" + part + "'", &out);
  std::filesystem::remove(part);
  return out;
}

void CardImageTest::makeFormattedCard(uint64_t card_sectors) {
  makeCard(card_sectors, 1, 0x10);
  plix_->mbr_ = new plix::MBR(plix_.get());
  testing::internal::CaptureStdout();
  ASSERT_EQ(plix_->mbr_->format(), 0);
  ASSERT_EQ(plix_->mbr_->write(), 0);
  plix::MBRPartition p{};
  plix_->mbr_->findFAT32Partition(1, &p);
  plix_->pbr_ = new plix::PBR(plix_.get(), 1, &p);
  int r = plix_->pbr_->format();
  // Output is released before the PBR result is asserted, so a failed format there does not leave
  // the capture running.
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 0);
}

// Replaces both objects with ones read from the image. It returns -1 when the MBR read fails or no
// FAT32 partition 1 is found, and otherwise the PBR read's result. pbr_ is nulled first, so an
// early return leaves no deleted pointer in it.
int CardImageTest::loadPbr() {
  delete plix_->mbr_;
  delete plix_->pbr_;
  plix_->pbr_ = nullptr;
  plix_->mbr_ = new plix::MBR(plix_.get());
  if (plix_->mbr_->read() != 0) return -1;
  plix::MBRPartition part{};
  if (plix_->mbr_->findFAT32Partition(1, &part) < 0) return -1;
  plix_->pbr_ = new plix::PBR(plix_.get(), 1, &part);
  return plix_->pbr_->read();
}

}  // namespace cardtest
