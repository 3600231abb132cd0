/*
 * Maps absolute device paths into the directory named by DEVICE_ROOT, read from the environment on
 * every call, and checks that mapped paths stay inside it. Each function treats an unset or empty
 * root as no mapping.
 */
#include "devroot.h"

#include <cstdlib>
#include <vector>

namespace devroot {

namespace {

// Trailing slashes are trimmed except the last one, so "/tmp/r//" becomes "/tmp/r" and "/" stays
// "/".
std::string trimmed_root() {
  const char* env = std::getenv("DEVICE_ROOT");
  if (env == nullptr || *env == '\0') return {};
  std::string r(env);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// Matches whole path components only: root "/tmp/r" matches "/tmp/r" and "/tmp/r/x" but not
// "/tmp/rx".
bool starts_with_dir(std::string_view p, std::string_view dir) {
  return p.size() >= dir.size() && p.substr(0, dir.size()) == dir &&
         (p.size() == dir.size() || p[dir.size()] == '/');
}

// Lexical normalisation: folds ".", ".." and repeated slashes.
std::string normalise(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      else parts.push_back(part);  // escapes the top: keep it visible
    } else {
      parts.push_back(part);
    }
    i = j;
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string root() { return trimmed_root(); }

bool active() { return !trimmed_root().empty(); }

std::string path(std::string_view device_path) {
  std::string r = trimmed_root();
  // Example: root "/tmp/r" turns "/dev/watchdog" into "/tmp/r/dev/watchdog"; paths already under
  // the root are not mapped twice.
  if (r.empty() || device_path.empty() || device_path[0] != '/') return std::string(device_path);
  if (starts_with_dir(device_path, r)) return std::string(device_path);
  if (r == "/") return std::string(device_path);
  return r + std::string(device_path);
}

std::string unmap(std::string_view mapped_path) {
  std::string r = trimmed_root();
  if (r.empty() || r == "/" || !starts_with_dir(mapped_path, r)) return std::string(mapped_path);
  std::string rest(mapped_path.substr(r.size()));
  return rest.empty() ? "/" : rest;
}

bool inside(std::string_view mapped_path) {
  std::string r = trimmed_root();
  // With no root everything counts as inside; relative paths never do under a root.
  if (r.empty()) return true;
  if (mapped_path.empty() || mapped_path[0] != '/') return false;
  return starts_with_dir(normalise(mapped_path), normalise(r));
}

}  // namespace devroot
