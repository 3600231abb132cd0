#include "ini_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lines are read with a buffer of this size: a longer line reads as several.
constexpr size_t kLineSize = 1024;

class StdioFile {
 public:
  explicit StdioFile(FILE* fp) : fp_(fp) {}
  ~StdioFile() {
    if (fp_) fclose(fp_);
  }
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;
  FILE* get() const { return fp_; }

 private:
  FILE* fp_;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }
bool is_comment(const char* line) { return line[0] == '#' || line[0] == ';'; }

bool same_char(char a, char b) {
  return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b));
}

// "[name]" at the start of the line, name compared without regard to case.
bool is_header_of(const char* line, const char* section) {
  if (line[0] != '[') return false;
  const char* p = line + 1;
  for (const char* s = section; *s; ++s, ++p) {
    if (*p == '\0' || !same_char(*p, *s)) return false;
  }
  return *p == ']';
}

// The text behind '=' when the line is "key[blanks]=...", else nullptr.
const char* value_of_key(const char* line, const char* key) {
  const char* p = line;
  for (const char* k = key; *k; ++k, ++p) {
    if (*p == '\0' || !same_char(*p, *k)) return nullptr;
  }
  while (is_blank(*p)) ++p;
  return *p == '=' ? p + 1 : nullptr;
}

// Copies a value: leading blanks skipped; a quoted value runs to the next
// quote, any other one to a line end or a comment, without trailing blanks.
int copy_value(const char* v, char* buf, size_t size) {
  while (is_blank(*v)) ++v;
  const char* end;
  if (*v == '"') {
    ++v;
    end = strchr(v, '"');
    if (!end) end = v + strlen(v);
  } else {
    end = v;
    while (*end && !is_line_end(*end) && *end != '#' && *end != ';') ++end;
    while (end > v && is_blank(end[-1])) --end;
  }
  size_t len = static_cast<size_t>(end - v);
  if (len > size - 1) len = size - 1;
  memcpy(buf, v, len);
  buf[len] = '\0';
  return static_cast<int>(len);
}

// Reads up to and including the header of section; false when there is none.
bool seek_section(FILE* fp, const char* section) {
  char line[kLineSize];
  while (fgets(line, sizeof line, fp)) {
    if (is_header_of(line, section)) return true;
  }
  return false;
}

// Appends text at the end of the file, first ending an unterminated last
// line so that the text starts on a line of its own.
int append_lines(FILE* fp, const std::string& text) {
  if (fseek(fp, 0, SEEK_END) != 0) return -1;
  long size = ftell(fp);
  if (size < 0) return -1;
  std::string out;
  if (size > 0) {
    if (fseek(fp, -1, SEEK_END) != 0) return -1;
    int last = fgetc(fp);
    if (last == EOF) return -1;
    if (last != '\n') out = "\n";
    if (fseek(fp, 0, SEEK_END) != 0) return -1;
  }
  out += text;
  if (fwrite(out.data(), 1, out.size(), fp) != out.size()) return -1;
  return fflush(fp) == 0 ? 0 : -1;
}

std::string header_line(const char* section) { return std::string("[") + section + "]\n"; }
std::string key_line(const char* key, const char* value) {
  return std::string(key) + "=" + value + "\n";
}

// Assertion line in the card tools' log format (the tag is empty here).
void assert_line(const char* function, int line, const char* expression) {
  printf("\033[31m%s: ASSERT %s@%d %s: %s\033[39m\r\n", "", "ini_file", line, function,
         expression);
  fflush(stdout);
}

// Writes the key line at ins and the file's bytes from rest on behind it,
// then cuts the file to what was written.
int rewrite_from(FILE* fp, long ins, long rest, const char* key, const char* value) {
  if (fseek(fp, 0, SEEK_END) != 0) return -1;
  long size = ftell(fp);
  if (size < rest) return -1;
  size_t rest_len = static_cast<size_t>(size - rest);
  char* rest_data = static_cast<char*>(malloc(rest_len ? rest_len : 1));
  if (!rest_data) {
    assert_line("write_profile_string", __LINE__, "rest_data");
    return -1;
  }
  int rc = -1;
  std::string line = key_line(key, value);
  if (fseek(fp, rest, SEEK_SET) == 0 && fread(rest_data, 1, rest_len, fp) == rest_len &&
      fseek(fp, ins, SEEK_SET) == 0 && fwrite(line.data(), 1, line.size(), fp) == line.size() &&
      fwrite(rest_data, 1, rest_len, fp) == rest_len && fflush(fp) == 0) {
    long end = ftell(fp);
    if (end >= 0 && ftruncate(fileno(fp), end) == 0) rc = 0;
  }
  free(rest_data);
  return rc;
}

}  // namespace

int read_profile_string(const char* section, const char* key, const char* default_value,
                        char* buf, size_t size, const char* path) {
  if (!section || !*section || !key || !*key || !path || !buf || size == 0) {
    errno = EINVAL;
    return -1;
  }
  StdioFile file(fopen(path, "r"));
  if (file.get() && seek_section(file.get(), section)) {
    char line[kLineSize];
    while (fgets(line, sizeof line, file.get())) {
      if (line[0] == '[') break;
      if (is_comment(line)) continue;
      if (const char* v = value_of_key(line, key)) return copy_value(v, buf, size);
    }
  }
  if (!default_value) {
    errno = EINVAL;
    return -1;
  }
  return copy_value(default_value, buf, size);
}

int write_profile_string(const char* section, const char* key, const char* value,
                         const char* path) {
  if (!section || !*section || !key || !*key || !value || !path) {
    errno = EINVAL;
    return -1;
  }
  StdioFile file(fopen(path, "r+"));
  if (!file.get()) {
    if (errno != ENOENT) return -1;
    StdioFile created(fopen(path, "w"));
    if (!created.get()) return -1;
    std::string text = header_line(section) + key_line(key, value);
    if (fwrite(text.data(), 1, text.size(), created.get()) != text.size()) return -1;
    return fflush(created.get()) == 0 ? 0 : -1;
  }
  FILE* fp = file.get();
  if (!seek_section(fp, section)) return append_lines(fp, header_line(section) + key_line(key, value));

  // ins: where the key line goes; rest: where the kept rest of the file starts.
  long ins = -1;
  long rest = -1;
  char line[kLineSize];
  for (;;) {
    long pos = ftell(fp);
    if (pos < 0) return -1;
    if (!fgets(line, sizeof line, fp)) return append_lines(fp, key_line(key, value));
    if (line[0] == '[') {
      if (ins < 0) ins = pos;
      rest = ins;
      break;
    }
    if (is_comment(line)) continue;
    if (is_line_end(line[0])) {
      if (ins < 0) ins = pos;
      continue;
    }
    if (value_of_key(line, key)) {
      ins = pos;
      // The whole old line goes, also when it is longer than one buffer.
      while (!strchr(line, '\n') && fgets(line, sizeof line, fp)) {
      }
      rest = ftell(fp);
      if (rest < 0) return -1;
      break;
    }
  }
  return rewrite_from(fp, ins, rest, key, value);
}

int read_profile_section(const char* section, char* buf, size_t size, const char* path) {
  if (!section || !buf || !path || size == 0) {
    errno = EINVAL;
    return 0;
  }
  StdioFile file(fopen(path, "r"));
  if (!file.get() || !seek_section(file.get(), section)) return 0;
  size_t n = 0;
  char line[kLineSize];
  while (fgets(line, sizeof line, file.get())) {
    if (line[0] == '[') break;
    if (is_comment(line) || is_blank(line[0])) continue;
    std::string entry;
    for (const char* p = line; *p && !is_line_end(*p); ++p) {
      if (!is_blank(*p)) entry += *p;
    }
    // An empty entry would end the list early for its readers.
    if (entry.empty()) continue;
    if (n + entry.size() + 2 > size) break;
    memcpy(buf + n, entry.data(), entry.size());
    n += entry.size();
    buf[n++] = '\0';
  }
  buf[n++] = '\0';
  return static_cast<int>(n);
}

int read_profile_section_names(char* buf, size_t size, const char* path) {
  if (!buf || !path || size == 0) {
    errno = EINVAL;
    return -1;
  }
  StdioFile file(fopen(path, "r"));
  if (!file.get()) return -1;
  size_t n = 0;
  char line[kLineSize];
  while (fgets(line, sizeof line, file.get())) {
    if (line[0] != '[' || line[1] == '\0' || is_line_end(line[1])) continue;
    const char* close = strchr(line + 1, ']');
    if (!close) continue;
    size_t len = static_cast<size_t>(close - line - 1);
    // An empty name would end the list early for its readers.
    if (len == 0) continue;
    if (n + len + 2 > size) break;
    memcpy(buf + n, line + 1, len);
    n += len;
    buf[n++] = '\0';
  }
  buf[n++] = '\0';
  return static_cast<int>(n);
}
