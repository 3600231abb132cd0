// Device path mapping: every absolute device path goes through path().
#pragma once
#include <string>
#include <string_view>

namespace devroot {

// The current root ("" when DEVICE_ROOT is unset). Read from the environment
// on each call, so tests may change it between cases.
std::string root();

// True when a device root is set (test or simulation mode).
bool active();

// Maps an absolute device path ("/data/runs/config.bin") into the root.
// Relative paths and paths already inside the root are returned unchanged.
std::string path(std::string_view device_path);

// The reverse: strips the root from a mapped path (for log texts).
std::string unmap(std::string_view mapped_path);

// True when the mapped path lies inside the root (no ".." escape).
bool inside(std::string_view mapped_path);

}  // namespace devroot
