// The HTTP kit stand-in: claimed requests get one framed reply from the
// handler, unclaimed ones the kit's own serving with its guards.
#include "httpkit.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "device_tree.h"
#include "http_client.h"

namespace {

// The fixture starts one server per test on a free loopback port. Its document root /www is left
// empty, and its card root /card holds dir/a.txt plus a symlink leading out of the card. Bodies
// are limited to 64 bytes. Only targets that begin with "/act" are claimed. The handler records
// the call count, the body and the foreign flag, then either wraps the target in <x>…</x> or
// declines.
class HttpKit : public testsupport::DeviceTreeTest {
 protected:
  void SetUp() override {
    DeviceTreeTest::SetUp();
    port_ = testsupport::free_loopback_port();
    std::filesystem::create_directories(tree()->path("/www"));
    std::filesystem::create_directories(tree()->path("/card/dir"));
    tree()->write("/card/dir/a.txt", "card file");
    tree()->write("/outside.txt", "outside");
    // The link target lies outside the card root, so TheCardIsServedOnlyInsideItsRoot can check
    // that following it is refused.
    symlink(tree()->path("/outside.txt").c_str(), tree()->path("/card/dir/out").c_str());
    httpkit::Options o;
    o.port = std::to_string(port_);
    o.document_root = tree()->path("/www");
    o.card_root = tree()->path("/card");
    // With a 64-byte limit, the 65-byte body and the two 40-byte chunks (80 bytes in total) both
    // exceed it.
    o.max_body = 64;
    ASSERT_TRUE(server_.start(
        o, [](const std::string& t) { return t.find("/act") == 0; },
        [this](httpkit::Request& r) {
          // These are read later on the test thread;
          // BodiesOverTheLimitGet413AndNeverReachTheHandler expects the count to stay 0.
          ++calls_;
          last_body_ = r.body;
          last_foreign_ = r.foreign_origin;
          // Returning false sends no reply of its own, so the kit answers with its kNotFoundReply.
          if (r.target == "/act/none") return false;
          r.out = "<x>" + r.target + "</x>";
          return true;
        }));
  }
  void TearDown() override {
    server_.stop();
    DeviceTreeTest::TearDown();
  }
  // Each call sends one raw request over a new connection and returns the raw reply text.
  std::string exchange(const std::string& req) { return testsupport::http_exchange(port_, req); }

  int port_ = 0;
  httpkit::Server server_;
  std::atomic<int> calls_{0};
  std::string last_body_;
  std::atomic<bool> last_foreign_{false};
};

// Everything after the first blank line is the body, e.g. "HTTP/1.1 200 OK\r\n\r\nabc" gives
// "abc"; a reply with no header end gives "".
std::string body_of(const std::string& raw) {
  size_t e = raw.find("\r\n\r\n");
  return e == std::string::npos ? "" : raw.substr(e + 4);
}

TEST_F(HttpKit, AClaimedRequestGetsOneFramedReplyWithTheDecodedTargetAndQuery) {
  // %61 is percent-decoded to 'a', so the handler sees "/act/ab?q=1" (11 characters). Wrapped in
  // "<x>" (3) and "</x>" (4), that makes the 18 bytes of Content-Length.
  std::string raw = exchange("GET /act/%61b?q=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Content-Length: 18\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(body_of(raw), "<x>/act/ab?q=1</x>");
  // The status line repeats the request's version, here HTTP/1.0 with no Host header.
  raw = exchange("GET /act/x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << raw;
}

TEST_F(HttpKit, BodiesOverTheLimitGet413AndNeverReachTheHandler) {
  // 65 bytes is one more than max_body.
  std::string raw = exchange("POST /act/save HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'b'));
  EXPECT_EQ(raw.rfind("HTTP/1.1 413", 0), 0u) << raw;
  // Each chunk-size line "28" is hexadecimal for 40 bytes. Neither chunk exceeds the limit alone,
  // but the decoded total of 80 does.
  raw = exchange("POST /act/save HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" "28\r\n" +
                 std::string(40, 'c') + "\r\n28\r\n" + std::string(40, 'c') + "\r\n0\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 413", 0), 0u) << raw;
  EXPECT_EQ(calls_.load(), 0);
  // A 5-byte body is within the limit and reaches the handler unchanged.
  raw = exchange("POST /act/save HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nk=v&x");
  EXPECT_EQ(last_body_, "k=v&x");
}

TEST_F(HttpKit, ARowWithoutAReplyAndAMissingFileGetTheKitsNotFound) {
  EXPECT_EQ(exchange("GET /act/none HTTP/1.1\r\nHost: x\r\n\r\n"), httpkit::kNotFoundReply);
  EXPECT_EQ(exchange("GET /sdcard/dir/missing HTTP/1.1\r\nHost: x\r\n\r\n"), httpkit::kNotFoundReply);
}

TEST_F(HttpKit, TheCardIsServedOnlyInsideItsRoot) {
  std::string raw = exchange("GET /sdcard/dir/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(body_of(raw), "card file");
  // The link resolves to /outside.txt, outside the card root, so the kit answers not-found instead
  // of serving "outside".
  EXPECT_EQ(exchange("GET /sdcard/dir/out HTTP/1.1\r\nHost: x\r\n\r\n"), httpkit::kNotFoundReply);
  // A directory named without its trailing slash is redirected to the slash form, with an empty
  // body.
  EXPECT_EQ(exchange("GET /sdcard/dir HTTP/1.1\r\nHost: x\r\n\r\n"),
            "HTTP/1.1 301 Moved\r\nLocation: /sdcard/dir/\r\nContent-Length: 0\r\n\r\n");
  raw = exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.find("dir/"), std::string::npos);  // the document root is its own empty folder
}

TEST_F(HttpKit, ARequestFromAPageOfAnotherSiteIsMarkedForeign) {
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  const struct {
    std::string headers;
    bool foreign;
  } cases[] = {
      {"Host: " + self + "\r\n", false},
      {"Host: " + self + "\r\nOrigin: http://" + self + "\r\n", false},
      {"Host: " + self + "\r\nOrigin: HTTP://" + self + "\r\n", false},
      {"Host: " + self + "\r\nReferer: http://" + self + "/app/index.html?a=b\r\n", false},
      {"Host: cam.local\r\nOrigin: http://CAM.local:80\r\n", false},
      {"Host: " + self + "\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"Host: " + self + "\r\nSec-Fetch-Site: none\r\n", false},
      {"Host: " + self + "\r\nOrigin: http://elsewhere.example\r\n", true},
      {"Host: " + self + "\r\nOrigin: https://" + self + "\r\n", true},
      {"Host: " + self + "\r\nOrigin: null\r\n", true},
      {"Host: " + self + "\r\nReferer: /relative/page\r\n", true},
      {"Host: " + self + "\r\nReferer: http://" + self + "@evil.example/\r\n", true},
      {"Host: " + self + "\r\nReferer: http://127.0.0.1:1/\r\n", true},
      {"Host: " + self + "\r\nOrigin: http://" + self + "\r\nReferer: http://evil.example/\r\n", true},
      {"Host: " + self + "\r\nOrigin: http://" + self + "\r\nOrigin: http://evil.example\r\n", true},
      {"Host: " + self + "\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"Host: " + self + "\r\nSec-Fetch-Site: same-site\r\n", true},
      {"Origin: http://" + self + "\r\n", true},  // no Host to compare with
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    // The flag is preset to the opposite of the expected answer, so the check fails if the handler
    // never stored anything.
    last_foreign_ = !c.foreign;
    std::string raw = exchange("GET /act/x HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n");
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
    EXPECT_EQ(last_foreign_.load(), c.foreign);
  }
}

TEST_F(HttpKit, EveryConnectionIsCountedWhileOpenAndNoLongerOnceClosed) {
  constexpr int kClients = 6;
  auto wait_for = [this](int n) {
    // Polls every 10 ms for up to 500 tries (about 5 s) until the count matches, then returns
    // whatever it last saw.
    for (int i = 0; i < 500 && server_.open_connections() != n; ++i) usleep(10000);
    return server_.open_connections();
  };
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Without the blank line the server keeps waiting for more header, so each connection stays
    // open.
    const std::string head = "GET /act/x HTTP/1.1\r\n";  // the head never ends
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE.
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    fds.push_back(fd);
  }
  EXPECT_EQ(wait_for(kClients), kClients);
  for (int fd : fds) close(fd);
  EXPECT_EQ(wait_for(0), 0);
  // Requests that complete count the same way.
  EXPECT_EQ(body_of(exchange("GET /act/y HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), "<x>/act/y</x>");
  EXPECT_EQ(wait_for(0), 0);
}

// A trim is reported only on the close that brings the open count back to zero after it reached
// four. Tracing "++++---+--": the count peaks at 4 and the third close leaves 1, so no trim yet.
// The reopen goes to 2, and only the final close, at 0, returns true.
TEST(HttpKitLoad, TheHeapGoesBackOnceWhenTheLastConnectionOfABurstCloses) {
  // '+' a connection opens, '-' one closes; per close, '1' when it trims.
  const struct {
    const char* events;
    const char* trims;
  } cases[] = {
      {"+-+-+-+-+-", "00000"},  // the app's requests one at a time
      {"++++----", "0001"},
      {"++++---+--", "00001"},  // the burst ends with the last of all
      {"++++----+-", "00010"},  // the next single request is no burst
      {"+++-+---", "0000"},     // never four at once
      {"--+-", "000"},          // a close without an open counts nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    httpkit::LoadTracker load;
    std::string trims;
    for (const char* e = c.events; *e != '\0'; ++e) {
      if (*e == '+') load.opened();
      else trims += load.closed() ? '1' : '0';
    }
    EXPECT_EQ(trims, c.trims);
    // This holds even for "--+-", where closes outnumber opens, so unmatched closes must not push
    // the count below zero.
    EXPECT_EQ(load.open_now(), 0);
  }
}

// On Linux, PRIO_PROCESS with a thread id reads that single thread's nice value.
int own_nice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(HttpKitLoad, AFileSenderRunsBelowTheAppsRequestsAndGetsItsPriorityBack) {
  // The priority change happens on its own thread, so only that thread's nice value should move.
  std::thread t([] {
    const int before = own_nice();
    {
      httpkit::BulkPriority bulk;
      EXPECT_EQ(bulk.lowered(), httpkit::priority_restorable());
      // When lowered, nice rises by kBulkNice but is capped at 19, the highest nice value. When
      // not lowered, it stays at its starting value.
      EXPECT_EQ(own_nice(), bulk.lowered() ? std::min(before + httpkit::BulkPriority::kBulkNice, 19) : before);
    }
    // Leaving the scope must restore the starting value.
    EXPECT_EQ(own_nice(), before);
  });
  t.join();
  // Another thread's priority is its own.
  EXPECT_EQ(own_nice(), getpriority(PRIO_PROCESS, 0));
}

constexpr size_t kDeepStack = 256 * 1024;

// Touches kDeepStack bytes of stack below the caller's frame and puts
// their start in *start.
__attribute__((noinline, no_sanitize_address)) void touch_deep_stack(uintptr_t* start) {
  // volatile keeps the writes from being dropped. One write every 512 bytes reaches every page for
  // any page size of at least 512.
  volatile char area[kDeepStack];
  for (size_t i = 0; i < kDeepStack; i += 512) area[i] = 1;
  *start = reinterpret_cast<uintptr_t>(&area[0]);
}

// Resident pages of [start, start + len), start page-aligned.
size_t resident_pages(uintptr_t start, size_t len) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(len / page);
  // SIZE_MAX on failure makes both count checks in the caller fail.
  if (mincore(reinterpret_cast<void*>(start), len, in.data()) != 0) return SIZE_MAX;
  // mincore sets the low bit of a page's byte when that page is resident.
  return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char b) { return (b & 1) != 0; }));
}

TEST(HttpKitLoad, AWorkerGivesBackTheStackItsLastConnectionTouched) {
  std::thread t([] {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t touched = 0;
    touch_deep_stack(&touched);
    // Rounds up to the next page boundary, e.g. 0x1234 with 4096-byte pages gives 0x2000, so only
    // whole touched pages are counted.
    const uintptr_t start = (touched + page - 1) & ~(page - 1);
    // Checking half the area keeps the rounded-up range inside the pages written.
    const size_t len = kDeepStack / 2;
    EXPECT_EQ(resident_pages(start, len), len / page);
    httpkit::release_unused_stack();
    EXPECT_EQ(resident_pages(start, len), 0u);
    // The stack stays usable: a deep call after the release.
    touch_deep_stack(&touched);
    EXPECT_NE(touched, 0u);
  });
  t.join();
}

}  // namespace
