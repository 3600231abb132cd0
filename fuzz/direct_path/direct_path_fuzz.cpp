// The card daemon's direct path: the request stream a client writes into
// the request FIFO (sync words, 36-byte headers, payloads), read by one
// reader session, refused or queued and merged; then the queues are taken
// and flushed as the worker and a reconnection would.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Log.h"
#include "fuzz_tree.h"
#include "plix_pipe.h"

namespace plix {

struct DirectPathFuzzAccess {
  static void readSession(DirectPath& path, int fd) { path.readSession(fd); }
};

}  // namespace plix

namespace {

// A card of 1 MiB for raw writes; file requests are taken as they come.
class NullWorker : public plix::DirectWorker {
 public:
  Outcome execute(plix::DirectPath&, plix::PLIXWorkItem*) override { return kDone; }
  void flushWrite(plix::PLIXWorkItem*) override {}
  void directFiles(std::vector<plix::DirectOpenFile>*) override {}
  void closeFile(int32_t) override {}
  uint64_t cardBytes() override { return 1 << 20; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  corvaLog.redirect(fuzztree::path("/tmp/direct.log").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  int fd = memfd_create("requests", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) abort();
  auto worker = std::make_shared<NullWorker>();
  plix::DirectPath path(worker);
  path.direct_stop_ = false;
  plix::DirectPathFuzzAccess::readSession(path, fd);
  ::close(fd);
  {
    std::lock_guard<std::mutex> lock(path.requests_mutex_);
    while (plix::PLIXWorkItem* item = path.__fetchRequest()) plix::DirectPath::deleteWorkItem(item);
  }
  path.flushPendingRequests(-1, false, true);
  path.direct_stop_ = true;
  corvaLog.redirect(fuzztree::path("/tmp/direct.log").c_str());
  return 0;
}
