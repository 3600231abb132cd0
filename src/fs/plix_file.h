// An open file of the volume: its handle, its entry and its open count,
// reads straight from the card, disk offsets of file offsets, and the
// aligned buffered writer that turns a byte stream into whole-cluster card
// writes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "plix.h"
#include "plix_write_flags.h"

namespace plix {

// A direct-path request waiting for data (owned by the direct path).
struct PLIXWorkItem;

constexpr int32_t SIZE_OFFSET_MAX = 4096;

// Largest file a FAT32 record describes: file writes end at or below it.
constexpr int64_t kFileBytesMax = 0xFFFFFFFFLL;

// Trace level of the writer's trace lines.
constexpr uint32_t kWriterTraceLevel = 0x200000;

class PLIX::File : public std::enable_shared_from_this<PLIX::File> {
 public:
  File(PLIX* plix, int file_no, bool is_dir, bool direct, std::shared_ptr<PLIX::DirEntry> entry);
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int64_t fileSize();
  void setDirty(bool accessed, bool modified);

  // Reads up to the file size; bytes that another open file of the entry
  // still holds in its writer buffer are served from there.
  ssize_t read(void* buffer, size_t size, int64_t off);
  ssize_t __read(void* buffer, size_t size, int64_t off, bool clip);
  int64_t __diskOffsetOf(int64_t off, bool grow);

  int flush();
  // Writes the buffer, the FAT window and (when changed) the record.
  int sync();
  int close();

  ssize_t write(const void* data, size_t size, int64_t off, int32_t size_offset, uint32_t flags);
  ssize_t __write(const void* data, size_t size, int64_t off, int32_t size_offset, uint32_t flags);
  ssize_t __flushBuffer();
  ssize_t __write2(const void* data, size_t length, int64_t off, bool head, int file_no, int call_site);

  // Serves the parked direct-path reads of the entry's open files; the
  // caller holds the entry's files_mutex_. The direct path installs the
  // service; without one nothing is done.
  static void checkFiles(PLIX::DirEntry* entry);
  static std::function<void(PLIX::File*)> pending_read_service_;

  // Guards the write buffer, the flags and file_no_; taken after the entry's
  // files_mutex_.
  std::mutex mutex_;
  PLIX* plix_;
  int32_t file_no_;
  bool is_dir_;
  std::shared_ptr<PLIX::DirEntry> entry_;
  bool modified_ = false;
  bool accessed_ = false;
  bool is_direct_;
  std::atomic<int32_t> open_count_{1};
  PLIXWorkItem* pending_read_ = nullptr;
  int64_t cluster_length_ = 0;
  int64_t write_alignment_ = 0;
  int64_t write_chunksize_ = 0;
  uint8_t* mdat_buffer_ = nullptr;
  size_t mdat_buffer_size_ = 0;
  int32_t mdat_length_ = 0;
  int64_t mdat_offset_ = 0;
  int64_t mdat_size_offset_ = 0;
  uint8_t* mhdr_buffer_ = nullptr;
  size_t mhdr_buffer_size_ = 0;
  size_t mhdr_length_ = 0;
  int64_t mhdr_offset_ = 0;
  bool mhdr_loaded_ = false;
  uint8_t* mhdr2_buffer_ = nullptr;
  size_t mhdr2_buffer_size_ = 0;
  size_t mhdr2_length_ = 0;
  int64_t mhdr2_offset_ = 0;
  bool mhdr_checked_ = false;
  bool mhdr_misaligned_ = false;
  bool mhdr2_checked_ = false;
  bool mhdr2_misaligned_ = false;

 private:
  ssize_t __writeHeader(const uint8_t* data, size_t size, int64_t off, bool index);
  ssize_t __writeMdat(const uint8_t* data, size_t size, int64_t off, int32_t size_offset);
  // Fills [from, to) of a header buffer placed at `off` with the card's
  // bytes (within the file size) and the bytes held in the writer buffer.
  int loadRegionLocked(uint8_t* buffer, int64_t off, size_t from, size_t to);
  void overlayBufferLocked(uint8_t* buffer, size_t size, int64_t off) const;
};

}  // namespace plix
