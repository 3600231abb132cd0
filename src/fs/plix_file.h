// An open file of the volume: its handle, its entry and its open count.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "plix.h"

namespace plix {

class PLIX::File : public std::enable_shared_from_this<PLIX::File> {
 public:
  File(PLIX* plix, int file_no, bool is_dir, bool direct, std::shared_ptr<PLIX::DirEntry> entry)
      : plix_(plix), file_no_(file_no), is_dir_(is_dir), is_direct_(direct), entry_(std::move(entry)) {}
  virtual ~File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  PLIX* plix_;
  int32_t file_no_;
  bool is_dir_;
  bool is_direct_;
  std::shared_ptr<PLIX::DirEntry> entry_;
  std::atomic<int32_t> open_count_{1};
  std::mutex mutex_;
};

}  // namespace plix
