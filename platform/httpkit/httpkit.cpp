#include "httpkit.h"

#include <civetweb.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace httpkit {

const char kNotFoundReply[] =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 9\r\n\r\nNot Found";

namespace {

constexpr const char kCardPrefix[] = "/sdcard/";
constexpr size_t kCardPrefixLen = sizeof kCardPrefix - 1;
constexpr int kStatusOk = 200;
constexpr int kStatusMoved = 301;
constexpr int kStatusNotFound = 404;
constexpr int kStatusTooLarge = 413;
constexpr size_t kReadChunk = 4096;

int on_begin_request(struct mg_connection* conn) {
  auto* server = static_cast<Server*>(mg_get_user_data(mg_get_context(conn)));
  return server->begin_request(conn);
}

int on_http_error(struct mg_connection* conn, int status, const char* /*msg*/) {
  if (status != kStatusNotFound) return 1;
  mg_write(conn, kNotFoundReply, sizeof kNotFoundReply - 1);
  return 0;
}

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) == nullptr ? std::string() : std::string(buf);
}

void send_reply(struct mg_connection* conn, const std::string& body) {
  mg_response_header_start(conn, kStatusOk);
  mg_response_header_add(conn, "Content-Type", "text/xml; charset=utf-8", -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(body.size()).c_str(), -1);
  mg_response_header_add(conn, "Connection", "close", -1);
  mg_response_header_send(conn);
  mg_write(conn, body.data(), body.size());
}

void send_status(struct mg_connection* conn, int status) {
  mg_response_header_start(conn, status);
  mg_response_header_add(conn, "Content-Length", "0", -1);
  mg_response_header_add(conn, "Connection", "close", -1);
  mg_response_header_send(conn);
}

// Reads the whole body, counting a chunked one too; false when it passes
// the limit.
bool read_body(struct mg_connection* conn, const mg_request_info* ri, size_t limit, std::string* out) {
  if (ri->content_length > static_cast<long long>(limit)) return false;
  char chunk[kReadChunk];
  for (;;) {
    int n = mg_read(conn, chunk, sizeof chunk);
    if (n <= 0) return true;
    if (out->size() + static_cast<size_t>(n) > limit) return false;
    out->append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

void Request::send_now() {
  if (sent) return;
  sent = true;
  if (sender) sender(*this);
}

Server::~Server() { stop(); }

bool Server::start(const Options& opts, Matcher match, Handler handle) {
  opts_ = opts;
  match_ = std::move(match);
  handle_ = std::move(handle);
  card_real_ = real_path(opts_.card_root);
  const std::string rewrite = std::string(kCardPrefix) + "=" + opts_.card_root + "/";
  const std::string threads = std::to_string(opts_.num_threads);
  const char* options[] = {"listening_ports",
                           opts_.port.c_str(),
                           "document_root",
                           opts_.document_root.c_str(),
                           "enable_directory_listing",
                           "yes",
                           "url_rewrite_patterns",
                           rewrite.c_str(),
                           "cgi_pattern",
                           "",
                           "ssi_pattern",
                           "",
                           "index_files",
                           "index.html,index.htm",
                           "max_request_size",
                           "16384",
                           "request_timeout_ms",
                           "30000",
                           "allow_sendfile_call",
                           "yes",
                           "enable_keep_alive",
                           "yes",
                           "num_threads",
                           threads.c_str(),
                           nullptr};
  struct mg_callbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.begin_request = on_begin_request;
  callbacks.http_error = on_http_error;
  // Quiet: civetweb's own error lines are not the server's log.
  callbacks.log_message = [](const struct mg_connection*, const char*) { return 1; };
  mg_init_library(0);
  ctx_ = mg_start(&callbacks, this, options);
  return ctx_ != nullptr;
}

void Server::stop() {
  if (ctx_ == nullptr) return;
  mg_stop(static_cast<mg_context*>(ctx_));
  ctx_ = nullptr;
}

int Server::begin_request(void* c) {
  auto* conn = static_cast<struct mg_connection*>(c);
  const mg_request_info* ri = mg_get_request_info(conn);
  const std::string uri = ri->local_uri != nullptr ? ri->local_uri : "";
  std::string target = uri;
  if (ri->query_string != nullptr) target += std::string("?") + ri->query_string;

  if (match_ && match_(target)) {
    Request req;
    req.method = ri->request_method != nullptr ? ri->request_method : "";
    req.http_version = ri->http_version != nullptr ? ri->http_version : "";
    req.target = target;
    req.request_line = req.method + " " + (ri->request_uri != nullptr ? ri->request_uri : "") + " HTTP/" + req.http_version;
    for (int i = 0; i < ri->num_headers; ++i) req.header_names.emplace_back(ri->http_headers[i].name);
    if (!read_body(conn, ri, opts_.max_body, &req.body)) {
      send_status(conn, kStatusTooLarge);
      return kStatusTooLarge;
    }
    req.sender = [conn](Request& r) { send_reply(conn, r.out); };
    if (handle_(req)) {
      req.send_now();
      return kStatusOk;
    }
    // A row without a reply: the kit's own serving follows.
  }
  if (uri.compare(0, kCardPrefixLen, kCardPrefix) == 0) return serve_card_path(conn, uri);
  return 0;
}

// The card guard: the file must resolve inside the card root; a folder
// without its trailing "/" is redirected.
int Server::serve_card_path(void* c, const std::string& uri) {
  auto* conn = static_cast<struct mg_connection*>(c);
  const std::string mapped = opts_.card_root + "/" + uri.substr(kCardPrefixLen);
  const std::string real = real_path(mapped);
  if (real.empty()) return 0;  // civetweb's 404 (or its PUT/MKCOL refusal)
  if (card_real_.empty() || (real != card_real_ && real.compare(0, card_real_.size() + 1, card_real_ + "/") != 0)) {
    mg_write(conn, kNotFoundReply, sizeof kNotFoundReply - 1);
    return kStatusNotFound;
  }
  struct stat st;
  if (stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !uri.empty() && uri.back() != '/') {
    std::string moved = "HTTP/1.1 301 Moved\r\nLocation: " + uri + "/\r\nContent-Length: 0\r\n\r\n";
    mg_write(conn, moved.data(), moved.size());
    return kStatusMoved;
  }
  return 0;
}

}  // namespace httpkit
