#include "httpkit.h"

#include <civetweb.h>
#include <malloc.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "httpkit_internal.h"
#include "httpkit_load.h"

namespace httpkit {

const char kNotFoundReply[] =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 9\r\n\r\nNot Found";

namespace {

constexpr int kStatusBadRequest = 400;
constexpr int kStatusNotFound = 404;
constexpr int kStatusBadMethod = 405;
constexpr int kStatusTooLarge = 413;
constexpr size_t kReadChunk = 4096;
// Heap arenas of the process: without a bound every worker that meets a
// busy arena makes one more, and what the arenas keep stays resident.
constexpr int kHeapArenas = 4;

Server* server_of(const struct mg_connection* conn) {
  return static_cast<Server*>(mg_get_user_data(mg_get_context(conn)));
}

int on_begin_request(struct mg_connection* conn) {
  return server_of(conn)->begin_request(conn);
}

int on_init_connection(const struct mg_connection* conn, void** /*conn_data*/) {
  server_of(conn)->connection_opened();
  return 0;
}

// On the worker that served the connection, which waits for the next one.
void on_connection_closed(const struct mg_connection* conn) {
  release_unused_stack();
  server_of(conn)->connection_closed();
}

int on_http_error(struct mg_connection* conn, int status, const char* /*msg*/) {
  if (status != kStatusNotFound) return 1;
  answer_not_found(conn);
  return 0;
}

void send_reply(struct mg_connection* conn, const Request& req) {
  mg_response_header_start(conn, req.status);
  mg_response_header_add(conn, "Content-Type", "text/xml; charset=utf-8", -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(req.out.size()).c_str(), -1);
  if (!req.allow.empty()) mg_response_header_add(conn, "Allow", req.allow.c_str(), -1);
  mg_response_header_add(conn, "Connection", "close", -1);
  mg_response_header_send(conn);
  if (req.method != "HEAD") mg_write(conn, req.out.data(), req.out.size());
  mg_disable_connection_keep_alive(conn);
}

bool header_is(const char* name, const char* want) { return name != nullptr && strcasecmp(name, want) == 0; }

// One body length only: differing Content-Length headers, or one beside a
// Transfer-Encoding, let two parsers see two different requests.
bool framing_ok(const mg_request_info* ri) {
  const char* length = nullptr;
  bool encoded = false;
  for (int i = 0; i < ri->num_headers; ++i) {
    const mg_header& h = ri->http_headers[i];
    if (header_is(h.name, "Transfer-Encoding")) encoded = true;
    if (!header_is(h.name, "Content-Length")) continue;
    if (length != nullptr && strcmp(length, h.value) != 0) return false;
    length = h.value;
  }
  return !(encoded && length != nullptr);
}

bool has_body(const mg_request_info* ri) {
  if (ri->content_length > 0) return true;
  for (int i = 0; i < ri->num_headers; ++i)
    if (header_is(ri->http_headers[i].name, "Transfer-Encoding")) return true;
  return false;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// "host[:port]" without HTTP's default port.
std::string plain_authority(std::string authority) {
  authority = lower(authority);
  const std::string default_port = ":80";
  if (authority.size() > default_port.size() &&
      authority.compare(authority.size() - default_port.size(), default_port.size(), default_port) == 0)
    authority.resize(authority.size() - default_port.size());
  return authority;
}

// The authority of an Origin or Referer value; "" when it has none that
// can be compared ("null", a relative or a user-info form) or names
// another scheme than the kit's plain HTTP.
std::string origin_authority(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return "";
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "http") return "";
  const size_t start = sep + 3;
  const size_t end = url.find_first_of("/?#", start);
  const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find('@') != std::string::npos) return "";
  return plain_authority(authority);
}

bool from_foreign_page(const mg_request_info* ri) {
  const char* host = nullptr;
  for (int i = 0; i < ri->num_headers; ++i)
    if (header_is(ri->http_headers[i].name, "Host")) host = ri->http_headers[i].value;
  const std::string own = host != nullptr ? plain_authority(host) : "";
  for (int i = 0; i < ri->num_headers; ++i) {
    const mg_header& h = ri->http_headers[i];
    const char* v = h.value != nullptr ? h.value : "";
    if (header_is(h.name, "Origin") || header_is(h.name, "Referer")) {
      const std::string from = origin_authority(v);
      if (from.empty() || from != own) return true;
    }
    // Browsers send it on every request, also where they leave out the
    // two above; the app's own client sends none.
    if (header_is(h.name, "Sec-Fetch-Site") && strcasecmp(v, "same-origin") != 0 && strcasecmp(v, "none") != 0)
      return true;
  }
  return false;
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

void answer_status(mg_connection* conn, int status, const char* extra_name, const std::string& extra_value) {
  mg_response_header_start(conn, status);
  if (extra_name != nullptr) mg_response_header_add(conn, extra_name, extra_value.c_str(), -1);
  mg_response_header_add(conn, "Content-Length", "0", -1);
  mg_response_header_add(conn, "Connection", "close", -1);
  mg_response_header_send(conn);
  mg_disable_connection_keep_alive(conn);
}

void answer_not_found(mg_connection* conn) {
  mg_write(conn, kNotFoundReply, sizeof kNotFoundReply - 1);
  mg_disable_connection_keep_alive(conn);
}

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
  const std::string rewrite = std::string(kCardPrefix) + "=" + opts_.card_root + "/";
  const std::string threads = std::to_string(opts_.num_threads);
  const std::string request_timeout = std::to_string(opts_.request_timeout_ms);
  const std::string keep_alive_timeout = std::to_string(opts_.keep_alive_timeout_ms);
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
                           request_timeout.c_str(),
                           "keep_alive_timeout_ms",
                           keep_alive_timeout.c_str(),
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
  callbacks.init_connection = on_init_connection;
  callbacks.connection_closed = on_connection_closed;
  // Quiet: civetweb's own error lines are not the server's log.
  callbacks.log_message = [](const struct mg_connection*, const char*) { return 1; };
  mallopt(M_ARENA_MAX, kHeapArenas);
  mg_init_library(0);
  ctx_ = mg_start(&callbacks, this, options);
  return ctx_ != nullptr;
}

void Server::connection_opened() { load_.opened(); }

// The end of a burst of connections: the heap they grew goes back.
void Server::connection_closed() {
  if (load_.closed()) release_free_heap();
}

void Server::stop() {
  if (ctx_ == nullptr) return;
  mg_stop(static_cast<mg_context*>(ctx_));
  ctx_ = nullptr;
}

int Server::begin_request(void* c) {
  auto* conn = static_cast<struct mg_connection*>(c);
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!framing_ok(ri)) {
    answer_status(conn, kStatusBadRequest);
    return kStatusBadRequest;
  }
  const std::string uri = ri->local_uri != nullptr ? ri->local_uri : "";
  const std::string method = ri->request_method != nullptr ? ri->request_method : "";
  std::string target = uri;
  if (ri->query_string != nullptr) target += std::string("?") + ri->query_string;

  if (match_ && match_(uri)) {
    Request req;
    req.method = method;
    req.http_version = ri->http_version != nullptr ? ri->http_version : "";
    req.target = target;
    req.request_line = req.method + " " + (ri->request_uri != nullptr ? ri->request_uri : "") + " HTTP/" + req.http_version;
    for (int i = 0; i < ri->num_headers; ++i) req.header_names.emplace_back(ri->http_headers[i].name);
    req.foreign_origin = from_foreign_page(ri);
    if (!read_body(conn, ri, opts_.max_body, &req.body)) {
      answer_status(conn, kStatusTooLarge);
      return kStatusTooLarge;
    }
    req.sender = [conn](Request& r) { send_reply(conn, r); };
    if (handle_(req)) {
      req.send_now();
      return req.status;
    }
    // A row without a reply: the kit's own serving follows, its 404 for
    // the empty document root, whatever the method.
    return 0;
  }
  // Files and folders are only read.
  if (method != "GET" && method != "HEAD") {
    answer_status(conn, kStatusBadMethod, "Allow", "GET, HEAD");
    return kStatusBadMethod;
  }
  // A body nobody reads must not be taken for the next request.
  if (has_body(ri)) mg_disable_connection_keep_alive(conn);
  if (uri.compare(0, kCardPrefixLen, kCardPrefix) == 0) return serve_card_path(conn, uri, method == "HEAD");
  return 0;
}

}  // namespace httpkit
