// A worker that stands in for the card: it hands out file numbers, records
// what it is asked to do and answers like the real one would.
#pragma once
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plix_pipe.h"

namespace directtest {

struct Executed {
  uint32_t op, fd;
  int64_t offset;
  uint32_t flags, size_offset;
  std::string data;
  bool page_aligned = false;  // the payload started on a page
};

class FakeWorker : public plix::DirectWorker {
 public:
  // A card of 1 MiB for raw writes.
  static constexpr uint64_t kCardBytes = 1 << 20;
  uint64_t cardBytes() override { return kCardBytes; }

  Outcome execute(plix::DirectPath& path, plix::PLIXWorkItem* r) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      // The gate is checked before the request is recorded, so a closed gate holds the caller
      // inside execute, and waitExecuted does not count that request until the gate opens.
      gate_cond_.wait(lock, [this] { return open_gate_; });
      executed_.push_back({r->op_, r->fd_, r->offset_, r->request_flags_, r->size_offset_,
                           std::string(reinterpret_cast<char*>(r->data_), r->data_ ? r->size_ : 0),
                           reinterpret_cast<uintptr_t>(r->data_) % 4096 == 0});
    }
    // Notifying after the lock is released wakes waitExecuted.
    cond_.notify_all();
    switch (r->op_) {
      case plix::kDirectOpOpen:
      case plix::kDirectOpCreate: {
        std::lock_guard<std::mutex> lock(mu_);
        int no = next_no_++;
        // The payload is stored as a C string, so the path ends at its NUL.
        files_[no] = reinterpret_cast<char*>(r->data_);
        r->freeData();
        r->request_flags_ = static_cast<uint32_t>(no);
        return kAnswer;
      }
      case plix::kDirectOpMove:
        // Bit 0 of the request flags is passed on to flushPendingRequests for this fd.
        path.flushPendingRequests(r->fd_, r->request_flags_ & 1, false);
        r->freeData();
        r->request_flags_ = 0;
        return kAnswer;
      default:
        break;
    }
    bool raw = r->fd_ == plix::kDirectRawDiskFd;
    if (!raw && !isOpen(r->fd_)) {
      r->freeData();
      r->op_ = plix::kDirectOpError;
      r->request_flags_ = static_cast<uint32_t>(-9);
      return kAnswer;
    }
    switch (r->op_) {
      case plix::kDirectOpWrite:
      case plix::kDirectOpWriteEvent:
        if (raw) {
          // A raw write is answered with its payload size as the result.
          r->request_flags_ = r->size_;
          r->freeData();
          return kAnswer;
        }
        return kDone;
      case plix::kDirectOpClose:
        path.flushPendingRequests(r->fd_, r->request_flags_ & 1, false);
        closeFile(static_cast<int32_t>(r->fd_));
        return kDone;
      case plix::kDirectOpRead:
      case plix::kDirectOpReadEvent:
        // The byte count comes from the request flags. When that buffer cannot be allocated, the
        // request ends as kDone without an answer.
        if (r->allocData(r->request_flags_) != 0) return kDone;
        memset(r->data_, 'R', r->size_);
        r->request_flags_ = 0;
        return kAnswer;
      case plix::kDirectOpRealSize:
      case plix::kDirectOpFileSize:
        r->offset_ = 1234;
        return kAnswer;
      default:
        return kDone;
    }
  }

  // Writes passed in here are recorded with their full payload.
  void flushWrite(plix::PLIXWorkItem* r) override {
    std::lock_guard<std::mutex> lock(mu_);
    flushed_.push_back({r->op_, r->fd_, r->offset_, r->request_flags_, r->size_offset_,
                        std::string(reinterpret_cast<char*>(r->data_), r->size_)});
  }

  void directFiles(std::vector<plix::DirectOpenFile>* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    out->clear();
    // The one secured_ value is reported for every open file.
    for (const auto& [no, p] : files_) out->push_back({no, p, secured_});
  }

  void closeFile(int32_t no) override {
    std::lock_guard<std::mutex> lock(mu_);
    files_.erase(no);
    closed_.push_back(no);
  }

  bool isOpen(uint32_t no) {
    std::lock_guard<std::mutex> lock(mu_);
    return files_.count(static_cast<int32_t>(no)) != 0;
  }
  void addFile(int32_t no, const std::string& p) {
    std::lock_guard<std::mutex> lock(mu_);
    files_[no] = p;
  }
  void setGate(bool open) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_gate_ = open;
    }
    gate_cond_.notify_all();
  }
  std::vector<Executed> executed() {
    std::lock_guard<std::mutex> lock(mu_);
    return executed_;
  }
  std::vector<Executed> flushed() {
    std::lock_guard<std::mutex> lock(mu_);
    return flushed_;
  }
  std::vector<int32_t> closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  // Waits until at least n requests were executed.
  bool waitExecuted(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return executed_.size() >= n; });
  }

  bool secured_ = false;

 private:
  std::mutex mu_;
  std::condition_variable cond_;
  std::condition_variable gate_cond_;
  bool open_gate_ = true;
  // File numbers start at 3, and each open or create takes the next one.
  int next_no_ = 3;
  std::map<int32_t, std::string> files_;
  std::vector<Executed> executed_;
  std::vector<Executed> flushed_;
  std::vector<int32_t> closed_;
};

}  // namespace directtest
