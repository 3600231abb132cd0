// Small helpers shared by the card file system, its daemon and the card
// tools: text formatting, path splitting, process lookup, memory and disk
// queries, the mount table, thread priority and clocks.
#pragma once
#include <pthread.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace corva {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap);

// Everything before the last "/" or "\" ("" when there is none).
std::string dirName(const std::string& path);
// Everything after the last "/" or "\" (the whole text when there is none).
std::string baseName(const std::string& path);
// Everything after the last "." ("" when there is none).
std::string fileExtension(const std::string& name);
// Replaces every occurrence, left to right, never rescanning a replacement.
void replaceAll(std::string& text, const std::string& from, const std::string& to);
// Demangled symbol text, or null.
std::shared_ptr<char> demangle(const char* mangled);

// (MemFree + Buffers + Cached) x 1024 from /proc/meminfo; 0 when unreadable.
uint64_t getFreeMemorySize();
// 0 when the file system holding path (or its nearest existing ancestor)
// has at least `bytes` free, -1 when it has fewer.
int hasEnoughDiskSpace(const char* path, uint32_t bytes);
bool isPlainName(const char* name);
// Local time as "%Y/%m/%d %H:%M:%S".
std::string timeToString(time_t t);
// SCHED_FIFO with the given priority; 0 or -1.
int setThreadPriority(const char* name, pthread_t thread, int priority);

// One line of /proc/mounts, octal escapes ("\040") decoded.
struct MountEntry {
  std::string device;
  std::string dir;
  std::string type;
};
// The mount table read from the (mapped) /proc/mounts; false when it cannot
// be opened.
bool readMounts(std::vector<MountEntry>* out);
// Decodes the kernel's octal escapes of a mount-table field.
std::string decodeMountField(const std::string& field);

// Mount directory of the plix.fuse mount copied into buf (at most size - 1
// characters); buf, or null when there is none.
char* getPLIXMountedPoint(char* buf, size_t size);

// 1 when every character is a decimal digit ("" counts), else 0.
int isNumeric(const char* text);
// Process numbers whose comm equals name, ending with -1 (caller frees), or
// null on failure.
pid_t* pidOf(const char* name);
void killProcess(const std::string& name);
uint32_t virtualToPhysical(uint32_t address);
uint64_t getMonotonicTimeUsec();

}  // namespace corva

namespace corva {
// Hex dump to standard output: "%s, __data=%p, __size=%d:\n" (or without the
// title), then per 16 bytes three blanks, a 60-column field with the offset
// and the bytes, and the bytes as characters ('.' outside 0x20-0x7E).
void hexDump(const char* title, const void* data, int size);
}  // namespace corva
