// The card under "/sdcard/": every file served or folder listed resolves
// inside the card root, whatever the file system allows; civetweb serves
// only files that passed here, never a sibling it looks up itself.
#include <civetweb.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "httpkit.h"
#include "httpkit_internal.h"
#include "httpkit_load.h"

namespace httpkit {

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusPartial = 206;
constexpr int kStatusMoved = 301;
constexpr int kStatusNotModified = 304;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusNotFound = 404;
constexpr int kStatusRangeNotSatisfiable = 416;
const char* const kIndexFiles[] = {"index.html", "index.htm"};
constexpr const char kPasswordFile[] = ".htpasswd";
// One read of a served file. Every read through the card mount is a round
// trip to its daemon (and a fresh look at the file's attributes), so files
// go out in large pieces rather than in civetweb's 8 KiB steps.
constexpr size_t kSendChunk = 256 * 1024;
constexpr int64_t kReadAhead = 4 * kSendChunk;

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) == nullptr ? std::string() : std::string(buf);
}

bool inside(const std::string& real, const std::string& root) {
  return !root.empty() && !real.empty() &&
         (real == root || real.compare(0, root.size() + 1, root + "/") == 0);
}

// Reads a decimal run at *p; false when there is none or it overflows.
bool read_number(const char** p, int64_t* out) {
  if (!isdigit(static_cast<unsigned char>(**p))) return false;
  int64_t v = 0;
  for (; isdigit(static_cast<unsigned char>(**p)); ++*p) {
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (**p - '0');
  }
  *out = v;
  return true;
}

// What a Range header asks of a file of `size` bytes. Only the first range
// of a "bytes=" header counts ("A-B", "A-" or the suffix "-N"); further
// ranges are not served, as civetweb served none. Another unit, or no
// header, asks for the whole file; a first range that is malformed, empty
// or wholly past the end cannot be served.
enum class RangeAsk { kWhole, kPart, kUnsatisfiable };

RangeAsk parse_range(const char* header, int64_t size, int64_t* first, int64_t* last) {
  if (header == nullptr) return RangeAsk::kWhole;
  const char* p = header;
  while (*p == ' ') ++p;
  if (strncasecmp(p, "bytes=", 6) != 0) return RangeAsk::kWhole;
  p += 6;
  int64_t a = 0;
  int64_t b = 0;
  if (*p == '-') {
    ++p;
    if (!read_number(&p, &b) || b == 0 || size == 0) return RangeAsk::kUnsatisfiable;
    *first = b >= size ? 0 : size - b;
    *last = size - 1;
    return RangeAsk::kPart;
  }
  if (!read_number(&p, &a) || *p != '-') return RangeAsk::kUnsatisfiable;
  ++p;
  const bool bounded = read_number(&p, &b);
  if ((bounded && b < a) || a >= size) return RangeAsk::kUnsatisfiable;
  *first = a;
  *last = bounded && b < size ? b : size - 1;
  return RangeAsk::kPart;
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string url_encode(const std::string& s) {
  std::vector<char> buf(s.size() * 3 + 1);
  mg_url_encode(s.c_str(), buf.data(), buf.size());
  return buf.data();
}

// The path as a header may carry it: control, blank and non-ASCII bytes
// percent-encoded, so a decoded line end can never start a header.
std::string header_path(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

struct Entry {
  std::string name;
  bool folder;
  int64_t size;
};

// The entries of a folder that resolve inside the card: files and folders,
// links only when their target does.
std::vector<Entry> card_entries(const std::string& dir, const std::string& root) {
  std::vector<Entry> entries;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return entries;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == kPasswordFile) continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode) && (!inside(real_path(path), root) || stat(path.c_str(), &st) != 0)) continue;
    if (S_ISDIR(st.st_mode)) entries.push_back({name, true, 0});
    else if (S_ISREG(st.st_mode)) entries.push_back({name, false, static_cast<int64_t>(st.st_size)});
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

void send_listing(mg_connection* conn, const std::string& uri, const std::string& dir, const std::string& root,
                  bool head) {
  const std::string title = html_escape(uri);
  std::string page = "<html><head><meta charset=\"utf-8\"><title>Index of " + title + "</title></head><body>\n<h1>Index of " +
                     title + "</h1>\n<pre>\n";
  if (uri != kCardPrefix) page += "<a href=\"../\">../</a>\n";
  for (const Entry& e : card_entries(dir, root)) {
    const std::string shown = html_escape(e.name) + (e.folder ? "/" : "");
    page += "<a href=\"" + html_escape(url_encode(e.name)) + (e.folder ? "/" : "") + "\">" + shown + "</a>";
    page += e.folder ? "  -\n" : "  " + std::to_string(e.size) + "\n";
  }
  page += "</pre>\n</body></html>\n";
  mg_response_header_start(conn, kStatusOk);
  mg_response_header_add(conn, "Content-Type", "text/html; charset=utf-8", -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(page.size()).c_str(), -1);
  mg_response_header_send(conn);
  if (!head) mg_write(conn, page.data(), page.size());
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

// Sends [first, last] of an open file in large pieces; false when the file
// or the peer failed.
bool send_file_part(mg_connection* conn, int fd, int64_t first, int64_t last) {
  const size_t cap =
      static_cast<size_t>(last - first + 1) < kSendChunk ? static_cast<size_t>(last - first + 1) : kSendChunk;
  // Mapped apart from the heap, so that the memory of many downloads goes
  // back to the system when they end.
  void* mem = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return false;
  char* buf = static_cast<char*>(mem);
  // The app's own requests go first while the file goes out.
  BulkPriority bulk;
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
int send_file(mg_connection* conn, const std::string& path, bool head) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    answer_not_found(conn);
    return kStatusNotFound;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
  int64_t first = 0;
  int64_t last = size - 1;
  const char* if_range = mg_get_header(conn, "If-Range");
  bool part = false;
  if (if_range == nullptr || strcmp(if_range, etag) == 0 || modified == if_range)
    part = parse_range(mg_get_header(conn, "Range"), size, &first, &last) == RangeAsk::kPart;
  if (!part) {
    first = 0;
    last = size - 1;
  }
  const int status = fresh ? kStatusNotModified : part ? kStatusPartial : kStatusOk;
  const int64_t length = fresh ? 0 : last - first + 1;
  mg_response_header_start(conn, status);
  mg_response_header_add(conn, "Date", http_date(time(nullptr)).c_str(), -1);
  mg_response_header_add(conn, "Last-Modified", modified.c_str(), -1);
  mg_response_header_add(conn, "Etag", etag, -1);
  if (!fresh) {
    mg_response_header_add(conn, "Content-Type", mg_get_builtin_mime_type(path.c_str()), -1);
    mg_response_header_add(conn, "Content-Length", std::to_string(length).c_str(), -1);
    mg_response_header_add(conn, "Accept-Ranges", "bytes", -1);
  }
  if (part) {
    const std::string range =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    mg_response_header_add(conn, "Content-Range", range.c_str(), -1);
  }
  mg_response_header_send(conn);
  // A body cut short leaves the connection out of step: it ends with it.
  if (length > 0 && !head && !send_file_part(conn, fd, first, last)) mg_disable_connection_keep_alive(conn);
  close(fd);
  return status;
}

}  // namespace

int Server::serve_card_path(void* c, const std::string& uri, bool head) {
  auto* conn = static_cast<mg_connection*>(c);
  const std::string root = real_path(opts_.card_root);
  const std::string mapped = opts_.card_root + "/" + uri.substr(kCardPrefixLen);
  const std::string real = real_path(mapped);
  struct stat st;
  // A name that does not exist is answered here: civetweb would look for
  // a ".gz" sibling, wherever that one leads.
  if (!inside(real, root) || stat(real.c_str(), &st) != 0) {
    answer_not_found(conn);
    return kStatusNotFound;
  }
  if (S_ISREG(st.st_mode)) {
    int64_t first = 0;
    int64_t last = 0;
    if (parse_range(mg_get_header(conn, "Range"), static_cast<int64_t>(st.st_size), &first, &last) ==
        RangeAsk::kUnsatisfiable) {
      answer_status(conn, kStatusRangeNotSatisfiable, "Content-Range", "bytes */" + std::to_string(st.st_size));
      return kStatusRangeNotSatisfiable;
    }
    // A password file, and every file of a folder that holds one, stay with
    // civetweb: it hides the one and asks for the password of the other.
    const size_t slash = real.rfind('/');
    struct stat pst;
    if (real.compare(slash + 1, std::string::npos, kPasswordFile) == 0 ||
        lstat((real.substr(0, slash + 1) + kPasswordFile).c_str(), &pst) == 0)
      return 0;
    return send_file(conn, real, head);
  }
  if (!S_ISDIR(st.st_mode)) {
    answer_not_found(conn);
    return kStatusNotFound;
  }
  if (uri.back() != '/') {
    std::string moved = "HTTP/1.1 301 Moved\r\nLocation: " + header_path(uri) + "/\r\nContent-Length: 0\r\n\r\n";
    mg_write(conn, moved.data(), moved.size());
    return kStatusMoved;
  }
  // civetweb serves the first index file it finds.
  for (const char* index : kIndexFiles) {
    struct stat ist;
    const std::string path = real + "/" + index;
    if (lstat(path.c_str(), &ist) != 0) continue;
    if (inside(real_path(path), root)) return 0;
    answer_not_found(conn);
    return kStatusNotFound;
  }
  // A folder with a password file is listed to its users only, as civetweb
  // guards its files.
  const std::string passwords = real + "/" + kPasswordFile;
  struct stat pst;
  if (lstat(passwords.c_str(), &pst) == 0 &&
      mg_check_digest_access_authentication(conn, nullptr, passwords.c_str()) <= 0) {
    mg_send_digest_access_authentication_request(conn, nullptr);
    mg_disable_connection_keep_alive(conn);
    return kStatusUnauthorized;
  }
  send_listing(conn, uri, real, root, head);
  return kStatusOk;
}

}  // namespace httpkit
