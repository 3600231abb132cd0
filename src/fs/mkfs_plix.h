// The layout formatter program: command line, configuration record,
// format, and the partition node after a raw format.
#pragma once
#include <functional>
#include <string>

#include "plix_layout.h"

namespace plix {

// Reads one value of the configuration file into buf: its length, or -1
// when the key is missing.
using ProfileReader = std::function<int(const char* section, const char* key, char* buf, int size)>;

// Builds the layout record from the configuration; 0, or -1 after its
// error lines. *mode receives the format mode (0, 1 or -1), label the
// volume label.
int buildFormatInfo(const ProfileReader& read, const char* active_section, PLIXFormatInfo* info, int* mode,
                    std::string* label);

// The whole program; `open_config` gives the reader of a configuration
// file (its path mapped into the device root). Returns the exit value (0, or -1).
int mkfsPlix(int argc, char** argv, const std::function<ProfileReader(const char* path)>& open_config);

}  // namespace plix
