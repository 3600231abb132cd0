// The recorded-file list the phone app asks for, over the names found on
// the card: one name a line (each given to the always, event and motion
// folders in turn, with a size of its line number), walked, sorted and
// written as the XML reply. Names that cannot be files are left out.
#include <cstdint>
#include <string>

#include "fuzz_tree.h"
#include "httpkit.h"
#include "mev_list.h"
#include "mev_router.h"
#include "mev_server.h"

namespace {

constexpr int kNamesMax = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzztree::init();
  g_filelist_settle_ms = 0;
  mev_alloc_records();
  mev_open_latch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztree::next_input();
  for (const char* folder : MEV_FILE_PATH) fuzztree::remove(folder);
  for (const char* folder : MEV_FILE_PATH) fuzztree::write(std::string(folder) + "/.keep", "");
  const std::string text = fuzztree::text(data, size);
  size_t at = 0;
  for (int n = 0; n < kNamesMax && at < text.size(); ++n) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos)
      continue;
    fuzztree::write(std::string(MEV_FILE_PATH[n % kMevRecTypes]) + "/" + name, std::string(static_cast<size_t>(n), 'v'));
  }
  httpkit::Request req;
  req.method = "GET";
  req.target = "/makefilelist.xml";
  req.sender = [](httpkit::Request&) {};
  mev_file_list_action(req);
  return 0;
}
