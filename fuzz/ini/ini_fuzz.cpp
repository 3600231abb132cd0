// The INI reader of the card tools (the formatter's configuration and
// every profile file): section and key look-ups, section lists and a write
// into the file, over a file whose text is the input.
#include <cstdint>
#include <cstring>

#include "fuzz_tree.h"
#include "ini_file.h"

namespace {

constexpr const char* kFile = "/data/plix.cfg";
const char* const kSections[] = {"general", "driving", ""};
const char* const kKeys[] = {"label", "folders", "folder1_size", ""};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  const std::string path = fuzztree::path(kFile);
  fuzztree::write(kFile, data, size);
  char small[8];
  char buf[4096];
  for (const char* section : kSections) {
    for (const char* key : kKeys) {
      // A short buffer cuts the value, a long one takes it whole.
      read_profile_string(section, key, "none", small, sizeof small, path.c_str());
      read_profile_string(section, key, "", buf, sizeof buf, path.c_str());
    }
    read_profile_section(section, small, sizeof small, path.c_str());
    read_profile_section(section, buf, sizeof buf, path.c_str());
  }
  read_profile_section_names(small, sizeof small, path.c_str());
  read_profile_section_names(buf, sizeof buf, path.c_str());
  write_profile_string("driving", "folder9", "Extra", path.c_str());
  write_profile_string("new", "key", "value", path.c_str());
  read_profile_string("new", "key", "", buf, sizeof buf, path.c_str());
  return 0;
}
