// A card as the checker opens it: partition table, boot record, FSInfo,
// FAT and directories read from a card image whose sectors come from the
// input, with nothing repaired. Input: the card's size in sectors (4
// bytes, little-endian; at most kCardSectorsMax), then any number of
// (sector number, 512 bytes) pairs written into the otherwise empty image.
// Whatever the records claim, nothing is read or written past the card's
// last sector.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Log.h"
#include "carddrv.h"
#include "fuzz_tree.h"
#include "plix.h"

namespace {

constexpr uint32_t kCardSectorsMax = 1u << 20;  // 512 MiB, sparse
constexpr size_t kSector = 512;

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  corvaLog.redirect(fuzztree::path("/tmp/card.log").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  if (size < 4) return 0;
  const uint32_t sectors = le32(data) % (kCardSectorsMax + 1);
  // The driver answers 0 sectors for a size it does not know: such a card
  // is read from sector 0 like any other, so no bound holds for it.
  if (sectors == 0) return 0;
  const std::string image = fuzztree::path("/card.img");
  int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(sectors) * kSector) != 0) abort();
  for (size_t at = 4; at + 4 <= size; at += 4 + kSector) {
    const uint32_t sector = le32(data + at);
    if (sector >= sectors) continue;
    uint8_t buf[kSector] = {};
    const size_t n = size - at - 4 < kSector ? size - at - 4 : kSector;
    memcpy(buf, data + at + 4, n);
    if (pwrite(fd, buf, kSector, static_cast<off_t>(sector) * kSector) != static_cast<ssize_t>(kSector)) abort();
  }
  ::close(fd);
  for (const char* node : {"/dev/plix", "/dev/mmcblk0"}) {
    fuzztree::remove(node);
    std::filesystem::create_symlink(image, fuzztree::path(node));
  }
  fuzztree::write("/dev/mmcblk0p1", "");
  fuzztree::write("/proc/mounts", "");
  carddrv::reset();
  int err = 0;
  auto volume = plix::PLIX::create(&err, "/dev/mmcblk0p1", 0, plix::kOpValidate,
                                   plix::kOptNoUnmount | plix::kOptNoRepair);
  volume.reset();
  for (const carddrv::TraceEntry& t : carddrv::trace()) {
    if (static_cast<uint64_t>(t.first) + t.count > sectors) {
      fprintf(stderr, "%c of %u sectors at %u on a card of %u sectors\n", t.op, static_cast<unsigned>(t.count),
              static_cast<unsigned>(t.first), sectors);
      abort();
    }
  }
  corvaLog.redirect(fuzztree::path("/tmp/card.log").c_str());
  return 0;
}
