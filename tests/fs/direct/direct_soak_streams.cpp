// Two recording streams through one direct-path client, as the media
// library drives them: front clips into one reserved folder (normal queue),
// rear clips into another (event queue), each clip created, secured at once,
// written in frames and closed, the oldest clip deleted through the mount
// once a folder holds as many clips as it has reserved files.
//   direct_soak_streams WORK FRONT FRONT_COUNT REAR REAR_COUNT CLIP_MIB RATE
// WORK holds src0..src3 (CLIP_MIB MiB each); clip k of a stream takes source
// k % 4. Each finished clip is listed as "name source" in WORK/FOLDER.done;
// the streams end at their next clip boundary once WORK/stop exists. RATE is
// MB/s per stream (0: as fast as the path takes it). A failure is written to
// WORK/FOLDER.err and gives exit status 1.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "devroot.h"
#include "direct_client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
  std::string folder;
  int count = 0;
  bool event = false;
  int k = 0;           // clip number
  int32_t fd = -1;     // open clip, or -1
  int64_t offset = 0;  // bytes written into it
  bool failed = false;
};

std::string clipName(int k) {
  char name[32];
  snprintf(name, sizeof name, "c%06d.avi", k);
  return name;
}

void fail(const std::string& work, Stream* s, const std::string& what) {
  s->failed = true;
  std::ofstream(work + "/" + s->folder + ".err") << s->folder << ": " << what << "\n";
  fprintf(stderr, "%s: %s\n", s->folder.c_str(), what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: direct_soak_streams WORK FRONT FRONT_COUNT REAR REAR_COUNT CLIP_MIB RATE\n");
    return 2;
  }
  const std::string work = argv[1];
  std::vector<Stream> streams(2);
  streams[0].folder = argv[2];
  streams[0].count = atoi(argv[3]);
  streams[1].folder = argv[4];
  streams[1].count = atoi(argv[5]);
  streams[1].event = true;
  const int64_t clip_bytes = static_cast<int64_t>(atoll(argv[6])) << 20;
  const double rate = atof(argv[7]);
  std::vector<std::vector<char>> sources(4);
  for (int i = 0; i < 4; ++i) {
    std::ifstream in(work + "/src" + std::to_string(i), std::ios::binary);
    sources[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (static_cast<int64_t>(sources[i].size()) < clip_bytes) {
      fprintf(stderr, "%s/src%d holds less than a clip\n", work.c_str(), i);
      return 2;
    }
  }
  for (Stream& s : streams) std::ofstream(work + "/" + s.folder + ".done", std::ios::trunc);

  directclient::Client client;
  if (!client.connect()) {
    fprintf(stderr, "the direct path does not answer\n");
    return 1;
  }
  // 30 frames a second; unpaced streams send 1 MiB a turn.
  const int64_t frame = rate > 0 ? static_cast<int64_t>(rate * 1e6 / 30) : (1 << 20);
  // Writes and closes are answered only when they fail.
  auto answered = [&](const directclient::Response& r) {
    if (r.result() >= 0) return;
    Stream* s = &streams[0];
    for (Stream& t : streams)
      if (t.fd >= 0 && static_cast<uint32_t>(t.fd) == r.header.fd) s = &t;
    fail(work, s, "request op " + std::to_string(r.header.op) + " answered " + std::to_string(r.result()));
  };
  const auto t0 = Clock::now();
  bool stopping = false;
  for (int64_t tick = 0;; ++tick) {
    if (!stopping && access((work + "/stop").c_str(), F_OK) == 0) stopping = true;
    bool busy = false;
    for (Stream& s : streams) {
      if (s.failed) continue;
      if (s.fd < 0) {
        if (stopping) continue;
        if (s.k >= s.count) {
          std::string oldest = devroot::path("/mnt/extsd/" + s.folder + "/" + clipName(s.k - s.count));
          if (unlink(oldest.c_str()) != 0) {
            fail(work, &s, "delete of " + clipName(s.k - s.count) + " failed");
            continue;
          }
        }
        int32_t fd = INT32_MIN;
        if (client.create("/mnt/extsd/" + s.folder + "/" + clipName(s.k), 0)) {
          directclient::Response r;
          while (client.receive(&r, 60000)) {
            if (r.header.op == plix::kDirectOpCreate) {
              fd = r.result();
              break;
            }
            answered(r);
          }
        }
        if (fd < 3) {
          fail(work, &s, "create of " + clipName(s.k) + " answered " + std::to_string(fd));
          continue;
        }
        s.fd = fd;
        s.offset = 0;
        // Secured at once: the clip survives a power cut from here on.
        client.write(static_cast<uint32_t>(fd), 0, nullptr, 0, plix::kDirectWriteSecure, 0, s.event);
      }
      busy = true;
      const std::vector<char>& src = sources[s.k % 4];
      int64_t n = std::min(frame, clip_bytes - s.offset);
      if (!client.write(static_cast<uint32_t>(s.fd), s.offset, src.data() + s.offset, static_cast<size_t>(n), 0, 0,
                        s.event)) {
        fail(work, &s, "write request of " + clipName(s.k) + " not sent");
        continue;
      }
      s.offset += n;
      if (s.offset == clip_bytes) {
        // The close goes to the queue that holds the clip's writes.
        client.close(static_cast<uint32_t>(s.fd), s.event ? static_cast<uint32_t>(plix::kDirectFlagEventQueue) : 0u);
        s.fd = -1;
        std::ofstream(work + "/" + s.folder + ".done", std::ios::app) << clipName(s.k) << " " << s.k % 4 << "\n";
        ++s.k;
      }
    }
    directclient::Response r;
    while (client.receive(&r, 0)) answered(r);
    if (!busy && stopping) break;
    if (streams[0].failed || streams[1].failed) break;
    if (rate > 0) std::this_thread::sleep_until(t0 + std::chrono::microseconds((tick + 1) * 33333));
  }
  // Everything sent has run once a size query of an unknown file is answered.
  client.realSize(999999);
  directclient::Response r;
  client.receive(&r, 60000);
  return streams[0].failed || streams[1].failed ? 1 : 0;
}
