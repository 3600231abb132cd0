// mevserver as a program, with sysmsg_fake, in the case's own IPC
// namespace, on a free loopback port and a card folder in the device tree.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "device_tree.h"
#include "http_client.h"
#include "httpkit.h"
#include "ipc_purge.h"

namespace {

constexpr int kWaitSteps = 250;  // 20 ms each: at most 5 s for a start-up

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Response {
  std::string raw;
  int status = 0;
  std::string headers;
  std::string body;
};

Response parse(const std::string& raw) {
  Response r;
  r.raw = raw;
  size_t end = raw.find("\r\n\r\n");
  if (raw.size() > 12) r.status = atoi(raw.c_str() + 9);
  if (end != std::string::npos) {
    r.headers = raw.substr(0, end + 2);
    r.body = raw.substr(end + 4);
  }
  return r;
}

class MevserverProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    clk::real();
    testsupport::ipc_purge();
    port_ = testsupport::free_loopback_port();
    card_ = tree_.path("/mnt/extsd");
    std::filesystem::create_directories(card_ + "/AlwaysMovie");
    std::filesystem::create_directories(tree_.path("/tmp/sysmsg_fake"));
    clip_.resize(300000);
    for (size_t i = 0; i < clip_.size(); ++i) clip_[i] = static_cast<char>(i * 7 + i / 251);
    tree_.write("/mnt/extsd/AlwaysMovie/alwa_20240101_101010_F.avi", clip_);
  }
  void TearDown() override {
    for (pid_t p : {mev_, fake_}) {
      if (p > 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
    }
    testsupport::ipc_purge();
  }

  pid_t spawn(const char* bin, const std::string& out) {
    pid_t p = fork();
    if (p == 0) {
      setenv("DEVICE_ROOT", tree_.root().c_str(), 1);
      setenv("MEVSERVER_PORT", std::to_string(port_).c_str(), 1);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(bin, bin, static_cast<char*>(nullptr));
      _exit(127);
    }
    return p;
  }
  bool wait_for(const std::string& file, const std::string& text) {
    for (int i = 0; i < kWaitSteps; ++i) {
      if (slurp(file).find(text) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  }
  void start_fake() {
    fake_ = spawn(SYSMSG_FAKE_BIN, out("fake"));
    ASSERT_TRUE(wait_for(out("fake"), "serving"));
  }
  void start_all() {
    start_fake();
    mev_ = spawn(MEVSERVER_BIN, out("mev"));
    ASSERT_TRUE(wait_for(out("mev"), "End getSysInitFromServer"));
  }
  std::string out(const std::string& name) { return tree_.root() + "/" + name + ".out"; }
  std::string journal() { return slurp(tree_.path("/tmp/sysmsg_fake/journal.txt")); }

  Response http(const std::string& request) { return parse(testsupport::http_exchange(port_, request)); }
  Response get(const std::string& path, const std::string& extra = "") {
    return http("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
  }

  testsupport::DeviceTree tree_;
  int port_ = 0;
  std::string card_;
  std::string clip_;
  pid_t mev_ = -1;
  pid_t fake_ = -1;
};

TEST_F(MevserverProcess, StartsRegistersAndAnswersAnActionInOneResponse) {
  start_all();
  std::string o = slurp(out("mev"));
  EXPECT_EQ(o.rfind("Starting web server on port " + std::to_string(port_) + "\n", 0), 0u) << o;
  std::string j = journal();
  EXPECT_EQ(j.rfind("cmd=1000 src=8 length=1 offset=73728 ", 0), 0u) << j;
  EXPECT_NE(j.find("\ncmd=1001 src=8 length=76 offset=0 "), std::string::npos) << j;

  Response r = get("/startLive.xml");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.headers.find("Content-Type: text/xml; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(r.headers.find("Content-Length: 83\r\n"), std::string::npos);
  EXPECT_NE(r.headers.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(r.body, "<?xml version=\"1.0\" ?>\n<app>\n<result success='true' errorCode=''>\n</result>\n</app>\n");
  EXPECT_NE(journal().find("cmd=1020 src=8 length=4"), std::string::npos);
}

TEST_F(MevserverProcess, RowsWithoutAReplyGetTheKitsNotFoundByteForByte) {
  start_all();
  EXPECT_EQ(get("/get_httpport").raw, httpkit::kNotFoundReply);
  EXPECT_EQ(get("/no_such_file").raw, httpkit::kNotFoundReply);
  EXPECT_EQ(journal().find("cmd=1 "), std::string::npos);
}

TEST_F(MevserverProcess, ClipsDownloadWholeOrByRangeAndFoldersRedirectOrList) {
  start_all();
  Response r = get("/sdcard/AlwaysMovie/alwa_20240101_101010_F.avi");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == clip_);
  r = get("/sdcard/AlwaysMovie/alwa_20240101_101010_F.avi", "Range: bytes=1000-1009\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, clip_.substr(1000, 10));
  EXPECT_EQ(get("/sdcard/AlwaysMovie").raw, "HTTP/1.1 301 Moved\r\nLocation: /sdcard/AlwaysMovie/\r\nContent-Length: 0\r\n\r\n");
  r = get("/sdcard/");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("AlwaysMovie"), std::string::npos);
  r = get("/");
  EXPECT_EQ(r.body.find("AlwaysMovie"), std::string::npos);  // the document root is not the card
}

TEST_F(MevserverProcess, CardFilesAnswerRangesValidatorsAndHead) {
  start_all();
  const std::string path = "/sdcard/AlwaysMovie/alwa_20240101_101010_F.avi";
  Response whole = get(path);
  ASSERT_EQ(whole.status, 200);
  size_t at = whole.headers.find("Etag: ");
  ASSERT_NE(at, std::string::npos) << whole.headers;
  const std::string etag = whole.headers.substr(at + 6, whole.headers.find("\r\n", at) - at - 6);
  const size_t n = clip_.size();
  struct Case {
    std::string method;
    std::string extra;
    int status;
    std::string body;
    std::string content_range;  // "" when the answer carries none
  };
  const Case cases[] = {
      {"GET", "Range: bytes=1000-1009\r\n", 206, clip_.substr(1000, 10), "bytes 1000-1009/300000"},
      {"GET", "Range: bytes=299990-\r\n", 206, clip_.substr(n - 10), "bytes 299990-299999/300000"},
      {"GET", "Range: bytes=-5\r\n", 206, clip_.substr(n - 5), "bytes 299995-299999/300000"},
      {"GET", "Range: bytes=100-999999\r\n", 206, clip_.substr(100), "bytes 100-299999/300000"},
      {"GET", "Range: bytes=300000-\r\n", 416, "", "bytes */300000"},
      {"GET", "Range: bytes=-0\r\n", 416, "", "bytes */300000"},
      {"GET", "Range: bytes=0-1,5-6\r\n", 200, clip_, ""},
      {"GET", "Range: bytes=9-3\r\n", 200, clip_, ""},
      {"GET", "Range: lines=1-2\r\n", 200, clip_, ""},
      {"GET", "If-Range: \"other\"\r\nRange: bytes=0-9\r\n", 200, clip_, ""},
      {"GET", "If-Range: " + etag + "\r\nRange: bytes=0-9\r\n", 206, clip_.substr(0, 10), "bytes 0-9/300000"},
      {"GET", "If-None-Match: " + etag + "\r\n", 304, "", ""},
      {"GET", "If-None-Match: \"other\"\r\n", 200, clip_, ""},
      {"GET", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", 304, "", ""},
      {"GET", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 200, clip_, ""},
      {"HEAD", "", 200, "", ""},
  };
  for (const Case& c : cases) {
    Response r = http(c.method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + c.extra + "\r\n");
    const std::string what = c.method + " " + c.extra;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_TRUE(r.body == c.body) << what << " got " << r.body.size() << " bytes";
    const size_t length = c.method == "HEAD" ? n : c.body.size();
    if (c.status != 304) {
      EXPECT_NE(r.headers.find("Content-Length: " + std::to_string(length) + "\r\n"), std::string::npos) << what;
    }
    if (c.content_range.empty()) {
      EXPECT_EQ(r.headers.find("Content-Range:"), std::string::npos) << what;
    } else {
      EXPECT_NE(r.headers.find("Content-Range: " + c.content_range + "\r\n"), std::string::npos) << what;
    }
  }
}

// Many clients that never finish their request head, and downloads whose
// reader has stopped, each hold a connection; the app's own request is
// still answered at once, and every descriptor goes with its client.
TEST_F(MevserverProcess, SlowClientsLeaveTheAppItsRequestsAndTheirDescriptorsGo) {
  constexpr int kSlowHeads = 80;
  constexpr int kStalledDownloads = 8;
  const std::string big = tree_.path("/mnt/extsd/AlwaysMovie/alwa_20240101_111111_F.avi");
  tree_.write("/mnt/extsd/AlwaysMovie/alwa_20240101_111111_F.avi", "");
  ASSERT_EQ(truncate(big.c_str(), 64 << 20), 0);
  start_all();
  auto descriptors = [this] {
    std::error_code ec;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(mev_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++count;
    return count;
  };
  auto open_to_server = [this](const std::string& bytes, bool tiny_receive) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (tiny_receive) {
      int size = 4096;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      close(fd);
      return -1;
    }
    return fd;
  };
  const int idle = descriptors();
  std::vector<int> clients;
  for (int i = 0; i < kSlowHeads; ++i)
    clients.push_back(open_to_server("GET /get_system_init.xml HTTP/1.1\r\nHost: x\r\n", false));
  for (int i = 0; i < kStalledDownloads; ++i)
    clients.push_back(open_to_server(
        "GET /sdcard/AlwaysMovie/alwa_20240101_111111_F.avi HTTP/1.1\r\nHost: x\r\n\r\n", true));
  for (int fd : clients) ASSERT_GE(fd, 0);

  // Well inside the time a slow head may take: the answer comes from a
  // free worker, not from one that a slow client gave up.
  Response r = parse(testsupport::http_exchange(
      port_, "GET /get_system_init.xml HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 3));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<system_sd>1</system_sd>"), std::string::npos);
  EXPECT_GE(descriptors(), idle + kSlowHeads);

  for (int fd : clients) close(fd);
  int now = descriptors();
  for (int i = 0; i < kWaitSteps && now != idle; ++i) {
    usleep(20000);
    now = descriptors();
  }
  EXPECT_EQ(now, idle);
}

TEST_F(MevserverProcess, NothingOutsideTheCardIsServedAndNothingOnItRuns) {
  std::string outside = tree_.root() + "/secret.txt";
  tree_.write("/secret.txt", "top secret");
  symlink(outside.c_str(), (card_ + "/out_link").c_str());
  symlink((card_ + "/AlwaysMovie").c_str(), (card_ + "/in_link").c_str());
  const std::string marker = tree_.root() + "/ran";
  tree_.write("/mnt/extsd/x.cgi", "#!/bin/sh\ntouch " + marker + "\necho\necho ran\n");
  chmod((card_ + "/x.cgi").c_str(), 0755);
  tree_.write("/mnt/extsd/index.cgi", "#!/bin/sh\ntouch " + marker + "\n");
  chmod((card_ + "/index.cgi").c_str(), 0755);
  tree_.write("/mnt/extsd/y.shtml", "<!--#exec cmd=\"touch " + marker + "\" -->");
  std::filesystem::create_directories(card_ + "/private");
  tree_.write("/mnt/extsd/private/.htpasswd", "user:mydomain.com:0123456789abcdef0123456789abcdef\n");
  tree_.write("/mnt/extsd/private/note.txt", "private note");
  tree_.write("/mnt/extsd/keep.txt", "keep");
  start_all();

  for (const char* path : {"/sdcard/../secret.txt", "/sdcard/%2e%2e/secret.txt", "/sdcard/..%2fsecret.txt",
                           "/sdcard/out_link", "/sdcard/AlwaysMovie/../../secret.txt"}) {
    Response r = get(path);
    EXPECT_TRUE(r.status == 404 || r.status == 400) << path << " " << r.status;
    EXPECT_EQ(r.raw.find("top secret"), std::string::npos) << path;
  }
  EXPECT_EQ(get("/sdcard/in_link/alwa_20240101_101010_F.avi").status, 200);
  get("/sdcard/x.cgi");
  get("/sdcard/y.shtml");
  get("/sdcard/");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(get("/sdcard/private/note.txt").status, 401);
  EXPECT_EQ(get("/sdcard/private/.htpasswd").raw.find("0123456789abcdef"), std::string::npos);
  http("PUT /sdcard/keep.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nbad");
  http("DELETE /sdcard/keep.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  http("MKCOL /sdcard/newdir HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(tree_.read("/mnt/extsd/keep.txt"), "keep");
  EXPECT_FALSE(std::filesystem::exists(card_ + "/newdir"));
}

TEST_F(MevserverProcess, ActionsAreFoundInTheTargetOnlyAndBodiesAreCapped) {
  start_all();
  get("/sdcard/AlwaysMovie/alwa_20240101_101010_F.avi", "Referer: http://x/format.xml\r\nCookie: a=/startLive.xml\r\n");
  http("POST /sdcard/ HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\nConnection: close\r\n\r\n/format.xml");
  std::string big(70000, 'a');
  Response r = http("POST /save_config.xml HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) +
                    "\r\nConnection: close\r\n\r\n" + big);
  EXPECT_EQ(r.status, 413);
  std::string j = journal();
  EXPECT_EQ(j.find("cmd=1006"), std::string::npos);
  EXPECT_EQ(j.find("cmd=1020"), std::string::npos);
  EXPECT_EQ(j.find("cmd=1003"), std::string::npos);
  EXPECT_EQ(j.find("cmd=1004"), std::string::npos);
  std::string huge_header = "X-Big: " + std::string(20000, 'h') + "\r\n";
  EXPECT_EQ(get("/startLive.xml", huge_header).status, 400);
}

TEST_F(MevserverProcess, RequestsWaitForTheSystemInitialRecord) {
  tree_.write("/tmp/sysmsg_fake/switches", "1001 delay 800\n");
  start_fake();
  mev_ = spawn(MEVSERVER_BIN, out("mev"));
  ASSERT_TRUE(wait_for(out("mev"), "Starting web server"));
  Response r;
  for (int i = 0; i < kWaitSteps && r.status == 0; ++i) {
    r = get("/get_system_init.xml");
    if (r.status == 0) usleep(20000);
  }
  EXPECT_NE(r.body.find("<system_sd>1</system_sd>"), std::string::npos) << r.raw;
}

TEST_F(MevserverProcess, ASecondInstanceFailsAndSigtermEndsTheFirst) {
  start_all();
  pid_t second = spawn(MEVSERVER_BIN, out("second"));
  int st = 0;
  waitpid(second, &st, 0);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_NE(slurp(out("second")).find("Failed to create listener\n"), std::string::npos);

  kill(mev_, SIGTERM);
  waitpid(mev_, &st, 0);
  mev_ = -1;
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::string o = slurp(out("mev"));
  EXPECT_NE(o.find("Exiting on signal 15 ..."), std::string::npos);
}

}  // namespace
