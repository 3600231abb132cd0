#include "httpkit.h"

#include <civetweb.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace httpkit {

const char kNotFoundReply[] =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 9\r\n\r\nNot Found";

namespace {

constexpr const char kCardPrefix[] = "/sdcard/";
constexpr size_t kCardPrefixLen = sizeof kCardPrefix - 1;
constexpr const char kPasswordFile[] = ".htpasswd";
constexpr int kStatusOk = 200;
constexpr int kStatusPartial = 206;
constexpr int kStatusMoved = 301;
constexpr int kStatusNotModified = 304;
constexpr int kStatusNotFound = 404;
constexpr int kStatusTooLarge = 413;
constexpr int kStatusBadRange = 416;
constexpr size_t kReadChunk = 4096;
// One read of a served file. Every read through the card mount is a round
// trip to its daemon (and a fresh look at the file's attributes), so files
// go out in large pieces rather than in the library's 8 KiB steps.
constexpr size_t kSendChunk = 256 * 1024;
constexpr int64_t kReadAhead = 4 * kSendChunk;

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

std::string http_date(time_t t) {
  struct tm tm;
  char buf[64];
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// -1 when the text is not an HTTP date.
time_t parse_http_date(const char* text) {
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  const char* end = strptime(text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return -1;
  return timegm(&tm);
}

// A byte range of a file of `size` bytes.
enum class RangeAsk { Whole, Part, Unsatisfiable };

// The one range of "bytes=A-B", "bytes=A-" or "bytes=-N". A header that
// is not of that form (several ranges included) asks for the whole file.
RangeAsk parse_range(const char* header, int64_t size, int64_t* first, int64_t* last) {
  if (header == nullptr || strncmp(header, "bytes=", 6) != 0) return RangeAsk::Whole;
  const char* p = header + 6;
  if (strchr(p, ',') != nullptr) return RangeAsk::Whole;
  auto number = [](const char** q, int64_t* out) {
    if (**q < '0' || **q > '9') return false;
    int64_t v = 0;
    while (**q >= '0' && **q <= '9') {
      if (v > (INT64_MAX - 9) / 10) return false;
      v = v * 10 + (**q - '0');
      ++*q;
    }
    *out = v;
    return true;
  };
  int64_t a = -1, b = -1;
  if (*p == '-') {
    ++p;
    if (!number(&p, &b) || *p != '\0') return RangeAsk::Whole;
    if (b == 0 || size == 0) return RangeAsk::Unsatisfiable;
    *first = b >= size ? 0 : size - b;
    *last = size - 1;
    return RangeAsk::Part;
  }
  if (!number(&p, &a) || *p != '-') return RangeAsk::Whole;
  ++p;
  if (*p != '\0' && (!number(&p, &b) || *p != '\0' || b < a)) return RangeAsk::Whole;
  if (a >= size) return RangeAsk::Unsatisfiable;
  *first = a;
  *last = b < 0 || b >= size ? size - 1 : b;
  return RangeAsk::Part;
}

// Sends [first, last] of an open file in large pieces; false when the file
// or the peer failed.
bool send_file_part(struct mg_connection* conn, int fd, int64_t first, int64_t last) {
  const size_t cap =
      static_cast<size_t>(last - first + 1) < kSendChunk ? static_cast<size_t>(last - first + 1) : kSendChunk;
  // Mapped apart from the heap, so that the memory of many downloads goes
  // back to the system when they end.
  void* mem = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  char* buf = static_cast<char*>(mem);
  bool ok = true;
  int64_t off = first;
  posix_fadvise(fd, first, kReadAhead, POSIX_FADV_WILLNEED);
  while (off <= last) {
    size_t want = static_cast<size_t>(last - off + 1) < cap ? static_cast<size_t>(last - off + 1) : cap;
    ssize_t n = pread(fd, buf, want, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // Keeps the card daemon reading a few pieces ahead while this one goes
    // out: the window slides by what was read.
    if (off + n + kReadAhead <= last) posix_fadvise(fd, off + kReadAhead, n, POSIX_FADV_WILLNEED);
    if (mg_write(conn, buf, static_cast<size_t>(n)) != static_cast<int>(n)) {
      ok = false;
      break;
    }
    off += n;
  }
  munmap(mem, cap);
  return ok;
}

// GET and HEAD of a regular file: validators, one range, the body.
int send_file(struct mg_connection* conn, const mg_request_info* ri, const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;  // the library's own answer
  struct stat st;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  const int64_t size = st.st_size;
  char etag[64];
  snprintf(etag, sizeof etag, "\"%lx.%" PRId64 "\"", static_cast<unsigned long>(st.st_mtime), size);
  const std::string modified = http_date(st.st_mtime);
  const char* inm = mg_get_header(conn, "If-None-Match");
  const char* ims = mg_get_header(conn, "If-Modified-Since");
  bool fresh = false;
  if (inm != nullptr) {
    fresh = strcmp(inm, etag) == 0 || strcmp(inm, "*") == 0;
  } else if (ims != nullptr) {
    time_t since = parse_http_date(ims);
    fresh = since >= 0 && st.st_mtime <= since;
  }
  int64_t first = 0, last = size - 1;
  RangeAsk ask = RangeAsk::Whole;
  const char* if_range = mg_get_header(conn, "If-Range");
  if (if_range == nullptr || strcmp(if_range, etag) == 0 || modified == if_range)
    ask = parse_range(mg_get_header(conn, "Range"), size, &first, &last);
  if (ask == RangeAsk::Whole) {
    first = 0;
    last = size - 1;
  }
  const int status = fresh ? kStatusNotModified
                     : ask == RangeAsk::Unsatisfiable ? kStatusBadRange
                     : ask == RangeAsk::Part          ? kStatusPartial
                                                      : kStatusOk;
  const int64_t length = status == kStatusOk || status == kStatusPartial ? last - first + 1 : 0;
  mg_response_header_start(conn, status);
  mg_response_header_add(conn, "Date", http_date(time(nullptr)).c_str(), -1);
  mg_response_header_add(conn, "Last-Modified", modified.c_str(), -1);
  mg_response_header_add(conn, "Etag", etag, -1);
  if (status != kStatusNotModified) {
    mg_response_header_add(conn, "Content-Type", mg_get_builtin_mime_type(path.c_str()), -1);
    mg_response_header_add(conn, "Content-Length", std::to_string(length).c_str(), -1);
    mg_response_header_add(conn, "Accept-Ranges", "bytes", -1);
  }
  if (status == kStatusPartial) {
    const std::string range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    mg_response_header_add(conn, "Content-Range", range.c_str(), -1);
  } else if (status == kStatusBadRange) {
    mg_response_header_add(conn, "Content-Range", ("bytes */" + std::to_string(size)).c_str(), -1);
  }
  mg_response_header_send(conn);
  if (length > 0 && strcmp(ri->request_method, "HEAD") != 0) send_file_part(conn, fd, first, last);
  close(fd);
  return status;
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
  if (stat(real.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode) && !uri.empty() && uri.back() != '/') {
    std::string moved = "HTTP/1.1 301 Moved\r\nLocation: " + uri + "/\r\nContent-Length: 0\r\n\r\n";
    mg_write(conn, moved.data(), moved.size());
    return kStatusMoved;
  }
  const mg_request_info* ri = mg_get_request_info(conn);
  const char* method = ri->request_method != nullptr ? ri->request_method : "";
  if (!S_ISREG(st.st_mode) || (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0)) return 0;
  // A password file, and every file of a folder that holds one, stay with
  // the library: it hides the one and asks for the password of the other.
  const size_t slash = real.rfind('/');
  if (real.compare(slash + 1, std::string::npos, kPasswordFile) == 0 ||
      access((real.substr(0, slash + 1) + kPasswordFile).c_str(), F_OK) == 0)
    return 0;
  return send_file(conn, ri, real);
}

}  // namespace httpkit
