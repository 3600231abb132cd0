// The kernel's mount table as the card monitor reads it: entries, their
// escapes and the path comparison used to find the card's mount.
#include <cstdint>
#include <string>

#include "fuzz_tree.h"
#include "mount_table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  const std::string text = fuzztree::text(data, size);
  size_t error_pos = 0;
  (void)parse_fstab_line(text, &error_pos);
  if (error_pos > text.size()) __builtin_trap();
  auto entries = parse_mounts(text);
  if (!entries) return 0;
  for (const FstabEntry& e : *entries) {
    const std::string file = decode_mount_escapes(e.file);
    (void)decode_mount_escapes(e.spec);
    (void)same_path(file, "/mnt/extsd");
    (void)same_path(file, e.file);
  }
  return 0;
}
