// The card under "/sdcard/": every file served or folder listed resolves
// inside the card root, whatever the file system allows; civetweb serves
// only files that passed here, never a sibling it looks up itself.
#include <civetweb.h>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "httpkit.h"
#include "httpkit_internal.h"

namespace httpkit {

namespace {

constexpr int kStatusOk = 200;
constexpr int kStatusMoved = 301;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusNotFound = 404;
constexpr int kStatusRangeNotSatisfiable = 416;
const char* const kIndexFiles[] = {"index.html", "index.htm"};
constexpr const char kPasswordFile[] = ".htpasswd";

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

// True when a "bytes=" range cannot be served from a file of `size`
// bytes: its first range is malformed, empty or wholly past the end.
// civetweb serves what passes (a satisfiable first range, or the whole
// file for a suffix range or another unit).
bool range_unsatisfiable(const char* header, int64_t size) {
  if (header == nullptr) return false;
  const char* p = header;
  while (*p == ' ') ++p;
  if (strncasecmp(p, "bytes=", 6) != 0) return false;
  p += 6;
  int64_t first = 0;
  int64_t last = 0;
  if (*p == '-') {
    ++p;
    return !read_number(&p, &last) || last == 0 || size == 0;
  }
  if (!read_number(&p, &first) || *p != '-') return true;
  ++p;
  if (read_number(&p, &last) && last < first) return true;
  return first >= size;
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
    if (!range_unsatisfiable(mg_get_header(conn, "Range"), static_cast<int64_t>(st.st_size))) return 0;
    answer_status(conn, kStatusRangeNotSatisfiable, "Content-Range", "bytes */" + std::to_string(st.st_size));
    return kStatusRangeNotSatisfiable;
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
