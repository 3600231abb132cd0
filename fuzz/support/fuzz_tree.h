// The private surroundings of a fuzz target: a device tree of its own under
// TMPDIR (DEVICE_ROOT points there), the board's nodes with the recording
// fakes of the watchdog, the I2C bus and the clock chip, a fake clock whose
// sleeps return at once, and standard output thrown away (the readers log
// a line per input). Shared memory and message queues are the heap
// stand-ins linked into every target. Nothing reaches the host's devices,
// IPC or files outside the tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzztree {

// Sets everything up on the first call; later calls do nothing. The tree
// goes when the process exits.
void init();
// Called at the start of each input: forgets the commands the runner
// recorded for the last one.
void next_input();
// The tree's root and the mapped path of a device path.
const std::string& root();
std::string path(std::string_view device_path);
// Replaces the file at a device path (folders made as needed).
void write(std::string_view device_path, std::string_view bytes);
void write(std::string_view device_path, const uint8_t* data, size_t size);
// Removes a file or a whole folder at a device path.
void remove(std::string_view device_path);
// The input as text (not NUL-terminated inputs made safe to read as C
// strings).
inline std::string text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzztree
