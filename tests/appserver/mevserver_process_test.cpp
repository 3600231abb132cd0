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
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "device_tree.h"
#include "http_client.h"
#include "httpkit.h"
#include "ipc_purge.h"
#include "xml_check.h"

namespace {

constexpr int kWaitSteps = 250;  // 20 ms each: at most 5 s for a reply to show
// A start-up may take longer: a ThreadSanitizer build takes seconds to
// start the kit's worker threads.
constexpr int kStartSteps = 1500;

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
    if (HasFailure()) std::cerr << "mevserver:\n" << slurp(out("mev")) << "sysmsg_fake:\n" << slurp(out("fake"));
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
      setenv("MEVSERVER_SETTLE_MS", settle_ms_.c_str(), 1);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(bin, bin, static_cast<char*>(nullptr));
      _exit(127);
    }
    return p;
  }
  bool wait_for(const std::string& file, const std::string& text) {
    for (int i = 0; i < kStartSteps; ++i) {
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
  // The commands the fake took after the journal held `from` bytes; waits
  // a little for one that follows a reply that went out first.
  std::vector<int> commands_since(size_t from, size_t want) {
    std::vector<int> cmds;
    for (int i = 0; i < kWaitSteps; ++i) {
      cmds.clear();
      std::istringstream in(journal().substr(from));
      std::string line;
      while (std::getline(in, line)) cmds.push_back(atoi(line.c_str() + 4));  // "cmd=NNNN ..."
      if (cmds.size() >= want) break;
      usleep(20000);
    }
    return cmds;
  }

  Response http(const std::string& request) { return parse(testsupport::http_exchange(port_, request)); }
  Response get(const std::string& path, const std::string& extra = "") {
    return http("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
  }

  testsupport::DeviceTree tree_;
  std::string settle_ms_ = "0";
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
      {"GET", "Range: bytes=-300001\r\n", 206, clip_, "bytes 0-299999/300000"},
      {"GET", "Range: bytes=-0\r\n", 416, "", "bytes */300000"},
      {"GET", "Range: bytes=0-1,5-6\r\n", 206, clip_.substr(0, 2), "bytes 0-1/300000"},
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

// Every request the phone app sends, as it sends it: no Origin, no
// Referer. The guard in front of the router must let each one through.
TEST_F(MevserverProcess, EveryRequestOfTheAppStillActs) {
  start_all();
  const struct {
    const char* method;
    const char* path;
    const char* body;
    int status;
    std::vector<int> cmds;
  } app[] = {
      {"GET", "/get_system_init.xml", "", 200, {}},
      {"GET", "/get_config.xml", "", 200, {1003}},
      {"POST", "/save_config.xml", "basic_ledoff=1&audio_mic_volume=2", 200, {1004}},
      {"GET", "/get_config", "", 404, {1003}},
      {"GET", "/makefilelist.xml", "", 200, {1014}},
      {"GET", "/get_wifi_passport.xml", "", 200, {1009}},
      {"POST", "/set_wifi_passport.xml", "wifi_ssid=CarCam&ssid_length=6&wifi_channel=6", 200, {1010}},
      {"POST", "/set_wifi_passport.xml", "wifi_ssid=CarCam&wifi_password=newpass123&password_length=10&wifi_channel=6",
       200, {1010}},
      {"POST", "/set_time.xml", "time=20240101101010", 200, {1008}},
      {"GET", "/get_format_ready.xml", "", 200, {1005}},
      {"POST", "/format.xml", "format_sd", 200, {1006}},
      {"POST", "/format.xml", "format_later", 200, {1006}},
      {"GET", "/startMenuVod.xml", "", 200, {1026}},
      {"GET", "/stopMenuVod.xml", "", 200, {1027}},
      {"GET", "/start_vod.xml", "", 200, {1018}},
      {"GET", "/stop_vod.xml", "", 200, {1019}},
      {"GET", "/startMenulive.xml", "", 200, {1028}},
      {"GET", "/stopMenulive.xml", "", 200, {1029}},
      {"GET", "/startLive.xml", "", 200, {1020}},
      {"GET", "/stopLive.xml", "", 200, {1021}},
      {"GET", "/start_stream.xml", "", 200, {1022}},
      {"GET", "/stop_stream.xml", "", 200, {1023}},
      {"GET", "/startMenuConfig.xml", "", 200, {1030}},
      {"GET", "/stopMenuConfig.xml", "", 200, {1031}},
      {"GET", "/startConfig.xml", "", 200, {1024}},
      {"GET", "/stopConfig.xml", "", 200, {1025}},
      {"GET", "/startVideoRecord.xml", "", 200, {1013}},
      {"GET", "/stopVideoRecord.xml", "", 200, {1014}},
      {"GET", "/exitAppButton.xml", "", 200, {1032}},
      {"GET", "/exitAppBack.xml", "", 200, {1033}},
      {"GET", "/exitApp.xml", "", 200, {1033}},
      {"GET", "/start_download.xml", "", 200, {1011}},
      {"GET", "/stop_download.xml", "", 200, {1012}},
      {"GET", "/front_stream.xml", "", 200, {1011}},
      {"GET", "/rear_stream.xml", "", 200, {1011}},
      {"GET", "/conn_wifi.xml", "", 200, {1011}},
      {"GET", "/get_httpport", "", 404, {}},
      {"GET", "/makefolderlist.xml", "", 404, {}},
      {"GET", "/update.do", "", 404, {}},
      {"POST", "/update.do", "firmware", 404, {}},
      {"GET", "/upload_end.xml", "", 404, {}},
      {"GET", "/upload_error.xml", "", 404, {}},
      {"GET", "/sdcard/AlwaysMovie/alwa_20240101_101010_F.avi", "", 200, {}},
  };
  for (const auto& a : app) {
    SCOPED_TRACE(std::string(a.method) + " " + a.path);
    const size_t before = journal().size();
    std::string req = std::string(a.method) + " " + a.path + " HTTP/1.1\r\nHost: 192.168.1.1:" + std::to_string(port_) +
                      "\r\nUser-Agent: okhttp/3.12\r\nConnection: close\r\n";
    if (a.method == std::string("POST"))
      req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(strlen(a.body)) +
             "\r\n";
    Response r = http(req + "\r\n" + a.body);
    EXPECT_EQ(r.status, a.status);
    EXPECT_EQ(commands_since(before, a.cmds.size()), a.cmds);
    if (r.headers.find("text/xml") != std::string::npos) {
      EXPECT_EQ(r.body.find("success='false'"), std::string::npos) << r.body;
      std::string error;
      EXPECT_TRUE(xml_well_formed(r.body, &error)) << error << "\n" << r.body;
    }
  }
}

// What a page on another site, a confused client or an attacker sends:
// each is answered (refused where it must be), nothing reaches the
// controller, and every XML answer parses.
TEST_F(MevserverProcess, HostileRequestsAreRefusedWithoutACommand) {
  start_all();
  // The caches the table's writes edit, read first as the app does.
  get("/get_config.xml");
  get("/get_wifi_passport.xml");
  const std::string clip = "/sdcard/AlwaysMovie/alwa_20240101_101010_F.avi";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  auto post = [&](const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\n" + host + extra + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  auto req = [&](const std::string& method, const std::string& path, const std::string& extra = "") {
    return method + " " + path + " HTTP/1.1\r\n" + host + extra + "Connection: close\r\n\r\n";
  };
  const struct {
    std::string request;
    int status;
    const char* header;  // a header line the answer must carry, or null
  } hostile[] = {
      {req("GET", clip + "?x=/stopVideoRecord.xml"), 200, nullptr},
      {req("GET", clip, "Referer: http://x/format.xml\r\nCookie: a=/startLive.xml\r\n"), 200, nullptr},
      {post("/format.xml", "format_all=", "Origin: http://elsewhere.example\r\n"), 403, nullptr},
      {post("/save_config.xml", "basic_ledoff=1", "Origin: null\r\n"), 403, nullptr},
      {req("GET", "/stopVideoRecord.xml", "Referer: http://elsewhere.example/page.html\r\n"), 403, nullptr},
      {req("GET", "/startLive.xml", "Referer: http://127.0.0.1:" + std::to_string(port_ + 1) + "/\r\n"), 403, nullptr},
      {req("GET", "/startLive.xml", "Sec-Fetch-Site: cross-site\r\n"), 403, nullptr},
      {req("PUT", "/save_config.xml"), 405, "Allow: GET, POST\r\n"},
      {req("HEAD", "/startLive.xml"), 405, nullptr},
      {req("OPTIONS", "/startLive.xml"), 405, nullptr},
      {req("PROPFIND", "/sdcard/", "Depth: 1\r\n"), 405, "Allow: GET, HEAD\r\n"},
      {req("GET", "/startLive.xml/"), 404, nullptr},
      {req("GET", "/sdcard/startLive.xml"), 404, nullptr},
      {"POST /set_time.xml HTTP/1.1\r\n" + host +
           "Content-Length: 19\r\nContent-Length: 5\r\nConnection: close\r\n\r\ntime=20240101101010",
       400, nullptr},
      {"POST /set_time.xml HTTP/1.1\r\n" + host +
           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n0\r\n\r\n",
       400, nullptr},
      {post("/save_config.xml", std::string(70000, 'a')), 413, nullptr},
      {post("/save_config.xml", "video_vid_enc_bitrate=-7"), 200, nullptr},
      {post("/save_config.xml", "aux_sd_mem_always_ratio=1000"), 200, nullptr},
      {post("/save_config.xml", "basic_ledoff=99999999999"), 200, nullptr},
      {post("/save_config.xml", std::string("basic_szPlateNumber=A\x01\x02" "B\nC")), 200, nullptr},
      {post("/save_config.xml", "basic_szPlateNumber=A<B"), 200, nullptr},
      {post("/set_wifi_passport.xml", "wifi_ssid=ABCDEFGHIJKLMNOPQRST&ssid_length=20"), 200, nullptr},
      {post("/set_wifi_passport.xml", "wifi_password=ABCDEFGHIJKLMNOPQRST&password_length=20"), 200, nullptr},
      {post("/set_wifi_passport.xml", "wifi_channel=abc"), 200, nullptr},
      {post("/set_time.xml", "time=2024"), 200, nullptr},
      {req("GET", clip, "Range: bytes=300000-\r\n"), 416, "Content-Range: bytes */300000\r\n"},
      {req("GET", clip, "Range: bytes=300000-300009\r\n"), 416, "Content-Range: bytes */300000\r\n"},
      {req("GET", clip, "Range: bytes=9-2\r\n"), 416, "Content-Range: bytes */300000\r\n"},
  };
  const size_t before = journal().size();
  for (const auto& h : hostile) {
    SCOPED_TRACE(h.request.substr(0, h.request.find("\r\n\r\n")));
    Response r = http(h.request);
    EXPECT_EQ(r.status, h.status) << r.raw.substr(0, 200);
    if (h.header != nullptr) {
      EXPECT_NE(r.headers.find(h.header), std::string::npos) << r.headers;
    }
    if (!r.body.empty() && r.headers.find("text/xml") != std::string::npos) {
      std::string error;
      EXPECT_TRUE(xml_well_formed(r.body, &error)) << error << "\n" << r.body;
      EXPECT_NE(r.body.find("success='false'"), std::string::npos) << r.body;
    }
  }
  EXPECT_EQ(journal().substr(before), "");
}

TEST_F(MevserverProcess, AGzSiblingOrAFolderLinkNeverLeadsOutOfTheCard) {
  tree_.write("/secret.txt", "top secret");
  const std::string outside = tree_.root() + "/secret.txt";
  symlink(outside.c_str(), (card_ + "/AlwaysMovie/x.avi.gz").c_str());
  symlink("/", (card_ + "/root").c_str());
  symlink((card_ + "/AlwaysMovie").c_str(), (card_ + "/in_link").c_str());
  start_all();
  for (const char* path : {"/sdcard/AlwaysMovie/x.avi", "/sdcard/root/etc/hostname", "/sdcard/root/etc/passwd"}) {
    Response r = get(path, "Accept-Encoding: gzip, deflate\r\n");
    EXPECT_EQ(r.raw, httpkit::kNotFoundReply) << path;
  }
  Response listing = get("/sdcard/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find("href=\"AlwaysMovie/\""), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("href=\"in_link/\""), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find("root"), std::string::npos) << listing.body;
  listing = get("/sdcard/AlwaysMovie/");
  EXPECT_NE(listing.body.find("alwa_20240101_101010_F.avi</a>  300000"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find("x.avi.gz"), std::string::npos) << listing.body;
}

TEST_F(MevserverProcess, NothingRunsBehindAnAnswerThatClosesTheConnection) {
  start_all();
  const std::string next = "GET /startLive.xml HTTP/1.1\r\nHost: x\r\n\r\n";
  // A chunked body past the cap, and a format smuggled in behind it.
  std::string chunked = "POST /save_config.xml HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) chunked += "1000\r\n" + std::string(4096, 'a') + "\r\n";
  chunked += "0\r\n\r\nPOST /format.xml HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nformat_all";
  const std::string smuggled[] = {
      chunked,
      "GET /stopLive.xml HTTP/1.1\r\nHost: x\r\n\r\n" + next,
      "GET /sdcard/none HTTP/1.1\r\nHost: x\r\n\r\n" + next,
      "DELETE /sdcard/ HTTP/1.1\r\nHost: x\r\n\r\n" + next,
      "GET /sdcard/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello" + next,
  };
  for (const std::string& raw : smuggled) {
    SCOPED_TRACE(raw.substr(0, 40));
    const size_t before = journal().size();
    const std::string answer = testsupport::http_exchange(port_, raw, 3);
    EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer;
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << answer;  // one answer, then the close
    const std::string j = journal().substr(before);
    EXPECT_EQ(j.find("cmd=1006"), std::string::npos) << j;
    EXPECT_EQ(j.find("cmd=1020"), std::string::npos) << j;
  }
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The list's stop closes a clip, and the controller's notification of it
// comes while the list is rebuilt: each clip is listed once.
TEST_F(MevserverProcess, AClipClosedByTheListsStopIsListedOnce) {
  settle_ms_ = "1500";
  tree_.write("/mnt/extsd/AlwaysMovie/alwa_20240101_101011_F.avi", "12345");
  start_all();
  const size_t from = journal().size();
  Response list;
  std::thread app([&] { list = get("/makefilelist.xml"); });
  EXPECT_EQ(commands_since(from, 1), std::vector<int>{1014});
  tree_.write("/tmp/sysmsg_fake/notify", "add /mnt/extsd/AlwaysMovie/alwa_20240101_101011_F.avi 5 0\n");
  kill(fake_, SIGUSR1);
  EXPECT_TRUE(wait_for(out("fake"), "1 notification(s) sent"));
  app.join();
  ASSERT_EQ(list.status, 200) << list.raw;
  EXPECT_EQ(count(list.body, "alwa_20240101_101011_F.avi|5\n"), 1u) << list.body;
  EXPECT_EQ(count(list.body, "alwa_20240101_101010_F.avi|300000\n"), 1u) << list.body;
}

// The list gives bare names, and the app fetches each name from the record
// folder of its prefix: a clip one folder down is not listed, as its name
// would fetch nothing or another clip of the same name.
TEST_F(MevserverProcess, EveryListedClipIsFetchedByItsNameWithItsSize) {
  tree_.write("/mnt/extsd/AlwaysMovie/old/alwa_20240101_101010_F.avi", "a copy");
  tree_.write("/mnt/extsd/AlwaysMovie/2023/alwa_20231231_235959_F.avi", "a clip one folder down");
  tree_.write("/mnt/extsd/EventMovie/event_20240101_090000_F.avi", "event");
  start_all();
  Response list = get("/makefilelist.xml");
  ASSERT_EQ(list.status, 200);
  const std::string begin = "<mediaList>\n", end = "</mediaList>";
  const size_t from = list.body.find(begin) + begin.size();
  std::istringstream lines(list.body.substr(from, list.body.find(end) - from));
  const std::pair<std::string, std::string> folders[] = {{"alwa_", "AlwaysMovie"}, {"event_", "EventMovie"}};
  std::vector<std::string> listed;
  std::string line;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    const std::string name = line.substr(0, line.find('|'));
    listed.push_back(name);
    std::string folder;
    for (const auto& [prefix, f] : folders)
      if (name.rfind(prefix, 0) == 0) folder = f;
    Response clip = get("/sdcard/" + folder + "/" + name);
    EXPECT_EQ(clip.status, 200);
    EXPECT_EQ(std::to_string(clip.body.size()), line.substr(line.find('|') + 1));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"alwa_20240101_101010_F.avi", "event_20240101_090000_F.avi"}));
}

}  // namespace
