// mkfs.plix: lays a card out from a section of an INI configuration file.
#include <cerrno>

#include "devnode.h"
#include "ini_file.h"
#include "mkfs_plix.h"

int main(int argc, char** argv) {
  devnode::guard_or_exit("mkfs.plix");
  return plix::mkfsPlix(argc, argv, [](const char* path) -> plix::ProfileReader {
    std::string cfg = path;
    return [cfg](const char* section, const char* key, char* buf, int size) {
      return read_profile_string(section, key, nullptr, buf, size, cfg.c_str());
    };
  });
}
