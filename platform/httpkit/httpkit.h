// The HTTP kit as the phone-app server uses it: a listener that serves the
// card under "/sdcard/" and a document root of its own, and hands every
// request whose target the server claims to the server first.
//
// Serving rules that keep the card and the host safe: no CGI and no SSI,
// index files html/htm only, files reached through "/sdcard/" must stay
// inside the card root (symbolic links out of it give 404), request bodies
// are capped.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace httpkit {

struct Options {
  std::string port = "8080";
  std::string document_root;  // mapped path of a dedicated, empty folder
  std::string card_root;      // mapped path served under "/sdcard/"
  size_t max_body = 64 * 1024;
  // Every connection holds one worker while it is open: a download for as
  // long as it runs, a client that is slow with its request line and
  // headers until the request time-out. The workers leave room for many
  // of both beside the app's own requests.
  int num_threads = 256;
  // The whole request head must arrive within this time, and every read or
  // write of the connection must make progress within it.
  int request_timeout_ms = 10000;
  // An idle kept-alive connection is closed after this time.
  int keep_alive_timeout_ms = 500;
};

// One request the server claimed, and the reply it builds.
struct Request {
  std::string method;
  std::string target;        // decoded path, then "?" and the query when there is one
  std::string request_line;  // "GET /x HTTP/1.1"
  std::vector<std::string> header_names;
  std::string body;
  std::string http_version;

  // The reply body; sent as one 200 text/xml response.
  std::string out;
  // Sends `out` now (before a command that may take the device down), once.
  void send_now();
  bool sent = false;
  std::function<void(Request&)> sender;
};

// Returns true when the server handles this target.
using Matcher = std::function<bool(const std::string& target)>;
// Handles a claimed request: builds req.out. Returns false when the row
// writes no reply, so the kit serves the request (its 404 for an action).
using Handler = std::function<bool(Request& req)>;

class Server {
 public:
  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens; false when the port cannot be bound.
  bool start(const Options& opts, Matcher match, Handler handle);
  void stop();

  // Internal: called on civetweb's threads.
  int begin_request(void* conn);

 private:
  int serve_card_path(void* conn, const std::string& uri);
  Options opts_;
  Matcher match_;
  Handler handle_;
  void* ctx_ = nullptr;
  std::string card_real_;
};

// The 404 reply of the kit, byte for byte.
extern const char kNotFoundReply[];

}  // namespace httpkit
