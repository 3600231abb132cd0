// sysmsg_probe <field id> <count> [hex]: one ControlSystemData call as
// process 8, with the buffer filled from hex (zeros otherwise); prints the
// result and the buffer afterwards in hex.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sys_drv.h"
#include "sys_fields.h"

namespace {
// SysDrvInit registers this id before the single ControlSystemData call.
constexpr int kProbeProcId = 8;
constexpr int kMaxCount = 12288;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: sysmsg_probe <field id> <count> [hex]\n");
    return 2;
  }
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex or leading-0 octal. Any trailing character rejects the id.
  unsigned long id = strtoul(argv[1], &end, 0);
  if (*end != '\0') {
    fprintf(stderr, "sysmsg_probe: bad field id %s\n", argv[1]);
    return 2;
  }
  long count = strtol(argv[2], &end, 0);
  if (*end != '\0' || count < 0 || count > kMaxCount) {
    fprintf(stderr, "sysmsg_probe: count must be 0..%d\n", kMaxCount);
    return 2;
  }
  // Holds count plus one zero byte, so the pointer is non-null even for count 0.
  std::vector<char> buf(static_cast<size_t>(count) + 1, 0);
  if (argc > 3) {
    std::string hex = argv[3];
    // Fewer hex bytes than count leave the rest zero: count 4 with "01" sends 01 00 00 00.
    if (hex.size() % 2 != 0 || hex.size() / 2 > static_cast<size_t>(count)) {
      fprintf(stderr, "sysmsg_probe: hex must be whole bytes, at most count\n");
      return 2;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
      std::string pair = hex.substr(i, 2);
      buf[i / 2] = static_cast<char>(strtol(pair.c_str(), &end, 16));
      if (*end != '\0') {
        fprintf(stderr, "sysmsg_probe: bad hex %s\n", pair.c_str());
        return 2;
      }
    }
  }
  // A nonzero init result exits 1 without a call; usage errors exit 2.
  if (SysDrvInit(kProbeProcId) != 0) return 1;
  int r = ControlSystemData(static_cast<unsigned int>(id), buf.data(), static_cast<int>(count));
  printf("field %lu count %ld -> result %d\n", id, count, r);
  printf("buffer ");
  // Only count bytes are printed, not the extra byte.
  for (long i = 0; i < count; ++i) printf("%02x", static_cast<unsigned char>(buf[static_cast<size_t>(i)]));
  printf("\n");
  return 0;
}
