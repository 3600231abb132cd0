// Files replaced whole: a temporary file beside the target is written,
// synced and renamed over it, then the folder is synced, so that a power
// cut leaves the old file or the new one, never a torn one.
#pragma once
#include <cstddef>
#include <string>

namespace wholefile {

// Writes all of data to fd, again after short writes and interruptions;
// false with errno set when a write fails.
bool write_all(int fd, const void* data, size_t length);

// Replaces the file at host_path with data ("<path>.new" as the temporary).
// 0 when replaced; -1 when the temporary does not open, -2 when it could
// not be written, synced or renamed, errno telling why. On failure the old
// file stays and no temporary is left.
int replace(const std::string& host_path, const void* data, size_t length);

// Syncs the folder holding host_path, so a rename in it survives.
void sync_folder_of(const std::string& host_path);

}  // namespace wholefile
