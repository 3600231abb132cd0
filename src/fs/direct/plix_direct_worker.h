// The worker of the direct path over the card volume: opens and creates
// files by path, writes and reads them, answers size queries, closes and
// unlinks them, moves a circular persistent-cache file and writes raw bytes
// to the card.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "plix.h"
#include "plix_pipe.h"

namespace plix {

class PLIXDirectWorker : public DirectWorker {
 public:
  explicit PLIXDirectWorker(std::shared_ptr<PLIX> plix);
  ~PLIXDirectWorker() override;
  PLIXDirectWorker(const PLIXDirectWorker&) = delete;
  PLIXDirectWorker& operator=(const PLIXDirectWorker&) = delete;

  // Parked reads are answered through this path; installs the open files'
  // pending-read service. Null detaches (the service is removed).
  void attach(DirectPath* path);

  Outcome execute(DirectPath& path, PLIXWorkItem* request) override;
  void flushWrite(PLIXWorkItem* request) override;
  void directFiles(std::vector<DirectOpenFile>* out) override;
  void closeFile(int32_t file_no) override;
  uint64_t cardBytes() override;

  // Frees the parked reads that were never answered (the path stopped).
  void releaseParkedReads();

  // Answers the parked read of `file` once the data reaches its offset;
  // the caller holds the entry's files_mutex_.
  void servePendingRead(PLIX::File* file);

 private:
  Outcome openOrCreate(PLIXWorkItem* request);
  Outcome move(DirectPath& path, PLIXWorkItem* request);
  Outcome rawWrite(PLIXWorkItem* request);
  Outcome writeFile(const std::shared_ptr<PLIX::File>& file, PLIXWorkItem* request);
  Outcome closeRequest(DirectPath& path, const std::shared_ptr<PLIX::File>& file, PLIXWorkItem* request);
  Outcome readFile(const std::shared_ptr<PLIX::File>& file, PLIXWorkItem* request);
  // A parked read of a file that closes is answered -EBADF.
  void dropParkedRead(PLIX::File* file);
  void respond(PLIXWorkItem* item);

  std::shared_ptr<PLIX> plix_;
  // Guards path_, which attach() changes while the worker and the
  // pending-read service respond through it.
  std::mutex path_mutex_;
  DirectPath* path_ = nullptr;
};

// Reads `size` bytes of `file` at `off`: what the card holds, with the bytes
// that the entry's open files still buffer laid over it. The caller holds
// the entry's files_mutex_ and the mutex of every open file of the entry.
ssize_t readThroughBuffers(PLIX::File* file, uint8_t* buffer, size_t size, int64_t off);

}  // namespace plix
