/*
 * Parses fstab- or mounts-style text into FstabEntry records. The text must be valid UTF-8 as a
 * whole; skip() then passes over Unicode white space and '#' comments, and read_entry() takes six
 * blank-separated fields. parse_mounts reads every entry or fails as a whole, while
 * parse_fstab_line reads one entry and reports where it failed. decode_mount_escapes turns
 * three-digit octal escapes back into bytes, and same_path compares paths component by component.
 */
#include "mount_table.h"

#include <utf8.h>

#include <vector>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Unicode White_Space.
bool white(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Skips white space and comments from pos; t is valid UTF-8.
size_t skip(std::string_view t, size_t pos) {
  while (pos < t.size()) {
    // A comment runs up to the line break but not over it; the next pass takes the break as white
    // space.
    if (t[pos] == '#') {
      while (pos < t.size() && t[pos] != '\n' && t[pos] != '\r') ++pos;
      continue;
    }
    // The text was checked as UTF-8 before.
    auto it = t.begin() + static_cast<std::ptrdiff_t>(pos);
    auto next = it;
    // Decodes one code point and steps over its full length: U+3000 is three bytes.
    if (!white(utf8::unchecked::next(next))) break;
    pos += static_cast<size_t>(next - it);
  }
  return pos;
}

// Reads one entry at pos (not white space); false with *pos at the failure.
bool read_entry(std::string_view t, size_t* pos, FstabEntry* out) {
  std::string fields[6];
  size_t p = *pos;
  for (int k = 0; k < 6; ++k) {
    size_t start = p;
    // The first five fields end only at a blank; the sixth also ends at a line break.
    if (k < 5) {
      while (p < t.size() && !blank(t[p])) ++p;
    } else {
      while (p < t.size() && !blank(t[p]) && t[p] != '\n' && t[p] != '\r') ++p;
    }
    if (p == start) {
      *pos = p;
      return false;
    }
    fields[k] = std::string(t.substr(start, p - start));
    // Each of the first five fields needs at least one blank after it: "a b c" fails at its end
    // with *pos 5.
    if (k < 5) {
      size_t gap = p;
      while (p < t.size() && blank(t[p])) ++p;
      if (p == gap) {
        *pos = p;
        return false;
      }
    }
  }
  out->spec = std::move(fields[0]);
  out->file = std::move(fields[1]);
  out->vfstype = std::move(fields[2]);
  out->mntops = std::move(fields[3]);
  // Only the first four fields are kept; the last two are read, but freq and passno are reset to
  // their defaults.
  out->freq = FstabFreq{};
  out->passno = FstabPass{};
  *pos = p;
  return true;
}

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view part = p.substr(i, j - i);
    // Empty parts from repeated slashes and "." parts are dropped, while ".." is kept: "/a//./b/"
    // gives a, b.
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j;
  }
  return parts;
}

}  // namespace

std::optional<std::vector<FstabEntry>> parse_mounts(std::string_view text) {
  if (!utf8::is_valid(text.begin(), text.end())) return std::nullopt;
  std::vector<FstabEntry> entries;
  // Empty or comment-only text gives an empty list; one bad entry fails the whole text.
  size_t pos = skip(text, 0);
  while (pos < text.size()) {
    FstabEntry e;
    if (!read_entry(text, &pos, &e)) return std::nullopt;
    entries.push_back(std::move(e));
    pos = skip(text, pos);
  }
  return entries;
}

std::optional<FstabEntry> parse_fstab_line(std::string_view text, size_t* error_pos) {
  const bool valid = utf8::is_valid(text.begin(), text.end());
  size_t pos = valid ? skip(text, 0) : 0;
  FstabEntry e;
  // On invalid UTF-8, *error_pos is 0; a blank or comment-only line fails at its end; text after
  // the first entry is ignored.
  if (!valid || pos >= text.size() || !read_entry(text, &pos, &e)) {
    if (error_pos != nullptr) *error_pos = pos;
    return std::nullopt;
  }
  return e;
}

std::string decode_mount_escapes(std::string_view t) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    // Only \000 to \377 are decoded, so the value fits a byte: "\040" gives a space. "\400", or a
    // backslash without three octal digits, is copied as it stands.
    if (t[i] == '\\' && i + 3 < t.size() && octal(t[i + 1]) && octal(t[i + 2]) && octal(t[i + 3]) &&
        t[i + 1] <= '3') {
      out += static_cast<char>((t[i + 1] - '0') * 64 + (t[i + 2] - '0') * 8 + (t[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += t[i];
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  bool abs_a = !a.empty() && a[0] == '/';
  bool abs_b = !b.empty() && b[0] == '/';
  // A relative path never equals an absolute one; ".." and links are not resolved.
  return abs_a == abs_b && components(a) == components(b);
}
