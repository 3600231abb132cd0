// The HTTP kit as the phone-app server uses it: a listener that serves the
// card under "/sdcard/" and a document root of its own, and hands every
// request whose target the server claims to the server first.
//
// Serving rules that keep the card and the host safe: no CGI and no SSI,
// index files html/htm only, files served or listed through "/sdcard/"
// must resolve inside the card root (no sibling ".gz" lookup, symbolic
// links out of it give 404 and are not listed), GET and HEAD only for
// files, request bodies capped, ambiguous framing refused. Every answer
// the kit or the server writes itself ends the connection.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "httpkit_load.h"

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
  // The request came from a page of another site: an Origin or Referer
  // naming another host than Host, or a browser's Sec-Fetch-Site saying so.
  bool foreign_origin = false;

  // The reply body; sent as one text/xml response of this status.
  std::string out;
  int status = 200;
  std::string allow;  // with a 405: the methods the target takes
  // Sends `out` now (before a command that may take the device down), once.
  void send_now();
  bool sent = false;
  std::function<void(Request&)> sender;
};

// Returns true when the server handles this path (decoded, no query).
using Matcher = std::function<bool(const std::string& path)>;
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
  void connection_opened();
  void connection_closed();
  // Connections open now (a worker holds each).
  int open_connections() const { return load_.open_now(); }

 private:
  int serve_card_path(void* conn, const std::string& uri, bool head);
  Options opts_;
  Matcher match_;
  Handler handle_;
  void* ctx_ = nullptr;
  LoadTracker load_;
};

// The 404 reply of the kit, byte for byte.
extern const char kNotFoundReply[];

}  // namespace httpkit
