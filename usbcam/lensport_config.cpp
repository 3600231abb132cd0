#include "lensport_config.h"

#include <fmt/format.h>

#include <concepts>
#include <limits>
#include <type_traits>
#include <vector>

// toml++ compiled into this file alone, without exceptions: parse failures
// come back as values.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace lensport {

namespace {

// One list of fields per record drives reading, the positional form and
// the display form alike.
template <class S, class F>
  requires std::same_as<std::remove_const_t<S>, Config>
void each_field(S& r, F&& f) {
  f("capture", r.capture);
  f("uvc", r.uvc);
  f("record", r.record);
}

template <class S, class F>
  requires std::same_as<std::remove_const_t<S>, CaptureConfig>
void each_field(S& r, F&& f) {
  f("device", r.device);
  f("pixfmt", r.pixfmt);
  f("size", r.size);
  f("buffer_count", r.buffer_count);
}

template <class S, class F>
  requires std::same_as<std::remove_const_t<S>, UvcConfig>
void each_field(S& r, F&& f) {
  f("device", r.device);
  f("buffer_count", r.buffer_count);
  f("control_interface", r.control_interface);
  f("stream_interface", r.stream_interface);
  f("xfer_size", r.xfer_size);
  f("formats", r.formats);
}

template <class S, class F>
  requires std::same_as<std::remove_const_t<S>, UvcFormat>
void each_field(S& r, F&& f) {
  f("index", r.index);
  f("default", r.default_frame);
  f("pix_fmt", r.pix_fmt);
  f("frames", r.frames);
}

template <class S, class F>
  requires std::same_as<std::remove_const_t<S>, UvcFrame>
void each_field(S& r, F&& f) {
  f("index", r.index);
  f("width", r.width);
  f("height", r.height);
  f("intervals", r.intervals);
}

template <class S, class F>
  requires std::same_as<std::remove_const_t<S>, RecordConfig>
void each_field(S& r, F&& f) {
  f("enable", r.enable);
  f("directory", r.directory);
}

template <class T>
concept Record = std::same_as<T, Config> || std::same_as<T, CaptureConfig> || std::same_as<T, UvcConfig> ||
                 std::same_as<T, UvcFormat> || std::same_as<T, UvcFrame> || std::same_as<T, RecordConfig>;

template <class T>
concept Unsigned = std::unsigned_integral<T> && !std::same_as<T, bool>;

const char* type_name(const Config&) { return "Config"; }
const char* type_name(const CaptureConfig&) { return "CaptureConfig"; }
const char* type_name(const UvcConfig&) { return "UvcConfig"; }
const char* type_name(const UvcFormat&) { return "UvcFormat"; }
const char* type_name(const UvcFrame&) { return "UvcFrame"; }
const char* type_name(const RecordConfig&) { return "RecordConfig"; }

// ---- reading: each function fills `out` only when the whole value is good

bool read_value(const toml::node& n, std::string& out) {
  const auto* v = n.as_string();
  if (v == nullptr) return false;
  out = v->get();
  return true;
}

bool read_value(const toml::node& n, bool& out) {
  const auto* v = n.as_boolean();
  if (v == nullptr) return false;
  out = v->get();
  return true;
}

template <Unsigned T>
bool read_value(const toml::node& n, T& out) {
  const auto* v = n.as_integer();
  if (v == nullptr) return false;
  const int64_t x = v->get();
  if (x < 0 || static_cast<uint64_t>(x) > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(x);
  return true;
}

bool read_value(const toml::node& n, std::optional<std::pair<uint32_t, uint32_t>>& out) {
  const auto* a = n.as_array();
  if (a == nullptr || a->size() != 2) return false;
  uint32_t w = 0, h = 0;
  if (!read_value(*a->get(0), w) || !read_value(*a->get(1), h)) return false;
  out.emplace(w, h);
  return true;
}

template <Record R>
bool read_value(const toml::node& n, R& out);

template <class T>
bool read_value(const toml::node& n, std::vector<T>& out) {
  const auto* a = n.as_array();
  if (a == nullptr) return false;
  std::vector<T> items(a->size());
  for (size_t i = 0; i < a->size(); ++i) {
    if (!read_value(*a->get(i), items[i])) return false;
  }
  out = std::move(items);
  return true;
}

template <Record R>
bool read_value(const toml::node& n, R& out) {
  R r{};
  bool ok = true;
  if (const auto* t = n.as_table()) {
    // Keys that no field names are skipped.
    each_field(r, [&](const char* key, auto& field) {
      if (!ok) return;
      if (const toml::node* v = t->get(key)) ok = read_value(*v, field);
    });
  } else if (const auto* a = n.as_array()) {
    size_t count = 0;
    each_field(r, [&](const char*, auto&) { ++count; });
    if (a->size() != count) return false;
    size_t i = 0;
    each_field(r, [&](const char*, auto& field) {
      if (ok) ok = read_value(*a->get(i++), field);
    });
  } else {
    return false;
  }
  if (ok) out = std::move(r);
  return ok;
}

// ---- display

void show(std::string& o, const std::string& v) { o += display_text(v); }
void show(std::string& o, bool v) { o += v ? "true" : "false"; }
template <Unsigned T>
void show(std::string& o, T v) {
  o += fmt::format("{}", static_cast<uint64_t>(v));
}
void show(std::string& o, const std::optional<std::pair<uint32_t, uint32_t>>& v) {
  o += v ? fmt::format("Some(({}, {}))", v->first, v->second) : std::string("None");
}
template <Record R>
void show(std::string& o, const R& r);
template <class T>
void show(std::string& o, const std::vector<T>& v) {
  o += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i != 0) o += ", ";
    show(o, v[i]);
  }
  o += ']';
}
template <Record R>
void show(std::string& o, const R& r) {
  o += type_name(r);
  o += " { ";
  bool first = true;
  each_field(r, [&](const char* key, const auto& field) {
    if (!first) o += ", ";
    first = false;
    o += key;
    o += ": ";
    show(o, field);
  });
  o += " }";
}

template <Record R>
std::string display(const R& r) {
  std::string o;
  show(o, r);
  return o;
}

bool printable(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return false;
  // Invisible format and separator characters.
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
      cp == 0xAD || cp == 0xFEFF) {
    return false;
  }
  return true;
}

// Next code point of UTF-8 text; U+FFFD for a broken sequence.
uint32_t next_code_point(std::string_view s, size_t* i) {
  const auto b = static_cast<unsigned char>(s[*i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || *i + len > s.size()) {
    ++*i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[*i + k]);
    if ((c & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  *i += len;
  return cp;
}

// Where the text scan stands: TOML allows other than ASCII only inside
// strings and comments (and a leading byte-order mark).
enum class Span { Plain, Comment, Basic, Literal, MultiBasic, MultiLiteral };

// Length of the run of c at i.
size_t run_of(std::string_view s, size_t i, char c) {
  size_t n = 0;
  while (i + n < s.size() && s[i + n] == c) ++n;
  return n;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A character a key may begin with: a bare key character or a quote.
bool can_begin_key(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '"' || c == '\'';
}

// True when the table header whose '[' is at i does not begin with a key:
// the TOML reader takes that for granted and is not safe against it.
bool header_without_key(std::string_view s, size_t i) {
  ++i;
  if (i < s.size() && s[i] == '[') ++i;
  while (i < s.size() && is_blank(s[i])) ++i;
  return i == s.size() || !can_begin_key(s[i]);
}

// True when a byte of 0x80 and above follows the backslash at i of a basic
// string, past the blanks and line ends a multi-line one skips there: the
// reader asks whether it is a blank.
bool non_ascii_after_escape(std::string_view s, size_t i, bool multi_line) {
  ++i;
  while (multi_line && i < s.size() && (is_blank(s[i]) || s[i] == '\r' || s[i] == '\n')) ++i;
  return i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80;
}

// True when the text holds what the TOML reader is not safe against, so
// that it is refused before the reader sees any of it: a byte of 0x80 and
// above outside every string and comment (the reader's blank and value
// scanning), a table header that does not begin with a key, or a '}' in an
// array.
bool unsafe_for_reader(std::string_view s) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  size_t i = s.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  Span span = Span::Plain;
  // Arrays and inline tables open inside values: a '[' first on its line
  // outside them starts a table header.
  std::vector<char> open;
  bool line_start = true;
  // Where a key stands (a quote after a dot continues a dotted key).
  bool key_place = true;
  // Whether a value or key may begin at i: the reader scans a bare value up
  // to a blank, a comma, a closing bracket or a comment, so a quote or an
  // opening bracket within one is part of it, not the start of a string or
  // of an array.
  bool fresh = true;
  while (i < s.size()) {
    const char c = s[i];
    switch (span) {
      case Span::Plain: {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
        // The reader takes what stands in an array for a value, even a '}'.
        if (c == '}' && !open.empty() && open.back() == '[') return true;
        const bool was_fresh = fresh;
        fresh = is_blank(c) || c == '\n' || c == '\r' || c == '=' || c == ',' || c == ']' || c == '}' ||
                ((c == '[' || c == '{') && was_fresh) || (c == '.' && key_place);
        if (c == '[' && open.empty() && line_start) {
          if (header_without_key(s, i)) return true;
          if (i + 1 < s.size() && s[i + 1] == '[') ++i;
          key_place = true;
        } else if ((c == '[' || c == '{') && was_fresh) {
          open.push_back(c);
          key_place = c == '{';
        } else if ((c == ']' || c == '}') && !open.empty()) {
          open.pop_back();
          key_place = false;
        } else if (c == '=') {
          key_place = false;
        } else if (c == ',') {
          key_place = !open.empty() && open.back() == '{';
        } else if (c == '\n' && open.empty()) {
          key_place = true;
        }
        if (c == '\n') line_start = true;
        else if (!is_blank(c) && c != '\r') line_start = false;
        if (c == '#') span = Span::Comment;
        if ((c == '"' || c == '\'') && was_fresh) {
          const bool multi = run_of(s, i, c) >= 3;
          span = c == '"' ? (multi ? Span::MultiBasic : Span::Basic) : (multi ? Span::MultiLiteral : Span::Literal);
          i += multi ? 3 : 1;
          continue;
        }
        break;
      }
      case Span::Comment:
        if (c == '\n') {
          span = Span::Plain;
          line_start = true;
          fresh = true;
          if (open.empty()) key_place = true;
        }
        break;
      case Span::Basic:
      case Span::Literal:
        // A one-line string ends at its quote; the reader refuses one cut by a line end.
        if (c == '\\' && span == Span::Basic) {
          if (non_ascii_after_escape(s, i, false)) return true;
          i += 2;
          continue;
        }
        if (c == (span == Span::Basic ? '"' : '\'') || c == '\n') {
          span = Span::Plain;
          fresh = c == '\n';
          if (c == '\n') {
            line_start = true;
            if (open.empty()) key_place = true;
          }
        }
        break;
      case Span::MultiBasic:
      case Span::MultiLiteral: {
        if (c == '\\' && span == Span::MultiBasic) {
          if (non_ascii_after_escape(s, i, true)) return true;
          i += 2;
          continue;
        }
        const char quote = span == Span::MultiBasic ? '"' : '\'';
        const size_t n = c == quote ? run_of(s, i, quote) : 0;
        if (n >= 3) {
          // Up to two quotes of the content may stand before the closing three.
          span = Span::Plain;
          fresh = false;
          i += n;
          continue;
        }
        break;
      }
    }
    ++i;
  }
  return false;
}

}  // namespace

size_t push_frame(UvcFormat& format, uint32_t width, uint32_t height, std::vector<uint32_t> intervals) {
  UvcFrame f;
  f.width = width;
  f.height = height;
  f.intervals = std::move(intervals);
  format.frames.push_back(std::move(f));
  format.frames.back().index = static_cast<uint8_t>(format.frames.size());
  return format.frames.size();
}

Result<Config> parse_config(std::string_view text) {
  if (unsafe_for_reader(text)) return fail_text("Failed to parse config file");
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return fail_text("Failed to parse config file");
  Config c;
  if (!read_value(parsed.table(), c)) return fail_text("Failed to parse config file");
  return c;
}

std::string display_text(std::string_view text) {
  std::string o = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const uint32_t cp = next_code_point(text, &i);
    switch (cp) {
      case '"': o += "\\\""; break;
      case '\'': o += "\\'"; break;
      case '\\': o += "\\\\"; break;
      case '\t': o += "\\t"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      default:
        if (printable(cp) && !(cp == 0xFFFD && i - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80)) {
          o.append(text.substr(start, i - start));
        } else {
          o += fmt::format("\\u{{{:x}}}", cp);
        }
    }
  }
  o += '"';
  return o;
}

std::string display_form(const Config& c) { return display(c); }
std::string display_form(const CaptureConfig& c) { return display(c); }
std::string display_form(const UvcConfig& c) { return display(c); }
std::string display_form(const UvcFormat& c) { return display(c); }
std::string display_form(const UvcFrame& c) { return display(c); }
std::string display_form(const RecordConfig& c) { return display(c); }

}  // namespace lensport
