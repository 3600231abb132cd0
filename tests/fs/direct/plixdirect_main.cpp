// plixdirect: drives the daemon's direct path from the command line.
//   plixdirect [-d FIFO_DIR] COMMAND ARGS [, COMMAND ARGS ...]
// Commands: open PATH | create PATH FLAGS | write FD OFFSET FILE [WFLAGS [SIZE_OFFSET]]
//           read FD OFFSET COUNT [OUT_FILE] | close FD [FLAGS] | move FD PATH OFFSET MDAT
//           raw OFFSET FILE | realsize FD | size FD | sync
// FD "%" is the file number of the last open or create. Every response is
// printed as one line.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "direct_client.h"

namespace {

using directclient::Client;
using directclient::Response;

// The result comes from Response::result() and bytes is the payload length, so a read shows how
// much came back.
void print(const Response& r) {
  printf("op=%u fd=%u offset=%" PRId64 " value=%" PRIu64 " result=%d bytes=%zu\n", r.header.op, r.header.fd,
         r.header.offset, r.header.value, r.result(), r.data.size());
}

// A file that opens but is empty still gives true and no data.
bool readFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

int usage() {
  fprintf(stderr,
          "usage: plixdirect [-d FIFO_DIR] COMMAND ARGS [, COMMAND ARGS ...]\n"
          "  open PATH | create PATH FLAGS | write FD OFFSET FILE [WFLAGS [SIZE_OFFSET]]\n"
          "  read FD OFFSET COUNT [OUT_FILE] | close FD [FLAGS] | move FD PATH OFFSET MDAT\n"
          "  raw OFFSET FILE | realsize FD | size FD | sync\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp";
  int i = 1;
  // -d is taken only as the first argument and only when a value follows it.
  if (i + 1 < argc && strcmp(argv[i], "-d") == 0) {
    dir = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage();
  // Arguments are grouped at each lone ",". A leading, trailing or doubled comma leaves an empty
  // group, which ends in usage().
  std::vector<std::vector<std::string>> commands(1);
  for (; i < argc; ++i) {
    if (strcmp(argv[i], ",") == 0) commands.emplace_back();
    else commands.back().push_back(argv[i]);
  }
  Client client(dir);
  if (!client.connect()) {
    fprintf(stderr, "plixdirect: the direct path does not answer\n");
    return 1;
  }
  uint32_t last_fd = 0;
  // "%" is replaced by the last number given by open or create. Otherwise base 0 accepts 0x hex
  // and leading-0 octal, and text that is not a number gives 0.
  auto num = [&](const std::string& s) -> uint64_t { return s == "%" ? last_fd : strtoull(s.c_str(), nullptr, 0); };
  for (const auto& c : commands) {
    if (c.empty()) return usage();
    const std::string& cmd = c[0];
    // Counts the arguments after the command name.
    auto need = [&](size_t n) { return c.size() >= n + 1; };
    bool sent = false, answered = true;
    std::vector<uint8_t> data;
    std::string out_file;
    if (cmd == "open" && need(1)) {
      sent = client.open(c[1]);
    } else if (cmd == "create" && need(2)) {
      sent = client.create(c[1], static_cast<uint32_t>(num(c[2])));
    } else if (cmd == "write" && need(3) && readFile(c[3], &data)) {
      sent = client.write(static_cast<uint32_t>(num(c[1])), static_cast<int64_t>(num(c[2])), data.data(), data.size(),
                          need(4) ? static_cast<uint32_t>(num(c[4])) : 0, need(5) ? static_cast<uint32_t>(num(c[5])) : 0);
      // Writes, closes and sync get no answer on success, so no response is awaited for them.
      answered = false;
    } else if (cmd == "read" && need(3)) {
      sent = client.read(static_cast<uint32_t>(num(c[1])), static_cast<int64_t>(num(c[2])),
                         static_cast<uint32_t>(num(c[3])));
      if (need(4)) out_file = c[4];
    } else if (cmd == "close" && need(1)) {
      sent = client.close(static_cast<uint32_t>(num(c[1])), need(2) ? static_cast<uint32_t>(num(c[2])) : 0);
      answered = false;
    } else if (cmd == "move" && need(4)) {
      sent = client.move(static_cast<uint32_t>(num(c[1])), c[2], static_cast<int64_t>(num(c[3])), num(c[4]));
    } else if (cmd == "raw" && need(2) && readFile(c[2], &data)) {
      sent = client.rawWrite(static_cast<int64_t>(num(c[1])), data.data(), data.size());
    } else if (cmd == "realsize" && need(1)) {
      sent = client.realSize(static_cast<uint32_t>(num(c[1])));
    } else if (cmd == "size" && need(1)) {
      sent = client.fileSize(static_cast<uint32_t>(num(c[1])));
    } else if (cmd == "sync") {
      sent = client.sync();
      answered = false;
    } else {
      return usage();
    }
    if (!sent) {
      fprintf(stderr, "plixdirect: %s: request not sent\n", cmd.c_str());
      return 1;
    }
    if (!answered) continue;
    Response r;
    if (!client.receive(&r)) {
      fprintf(stderr, "plixdirect: %s: no response\n", cmd.c_str());
      return 1;
    }
    print(r);
    // Only a result of 3 or more counts as a file number, so a failed open leaves "%" unchanged.
    if ((cmd == "open" || cmd == "create") && r.result() >= 3) last_fd = static_cast<uint32_t>(r.result());
    // The output file is written even when the response carries no data, which leaves it empty.
    if (!out_file.empty()) std::ofstream(out_file, std::ios::binary).write(reinterpret_cast<const char*>(r.data.data()),
                                                                          static_cast<std::streamsize>(r.data.size()));
  }
  // Failed writes are answered later: show what arrives shortly after.
  Response r;
  while (client.receive(&r, 200)) print(r);
  return 0;
}
