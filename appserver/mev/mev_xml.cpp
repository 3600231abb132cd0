#include "mev_xml.h"

#include <cstdio>
#include <cstring>

const char kMevOkReply[] =
    "<?xml version=\"1.0\" ?>\n<app>\n<result success='true' errorCode=''>\n</result>\n</app>\n";
const char kMevFailReply[] =
    "<?xml version=\"1.0\" ?>\n<app>\n<result success='false' errorCode='-1'>\n</result>\n</app>\n";

namespace {

// Length of the UTF-8 sequence at p (at most n bytes), 0 when it is not
// one: overlong forms, surrogates and code points past U+10FFFF included.
size_t utf8_length(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len = 0;
  unsigned min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  unsigned cp = c & (0x7Fu >> len);
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // U+FFFE and U+FFFF are not XML characters either.
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  return len;
}

}  // namespace

std::string mev_code_reply(int code, bool success) {
  char line[80];
  snprintf(line, sizeof line, "<result success='%s' errorCode='%d'>\n", success ? "true" : "false", code);
  return std::string("<?xml version=\"1.0\" ?>\n<app>\n") + line + "</result>\n</app>\n";
}

std::string mev_xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool mev_xml_text(const std::string& text, std::string* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // Control characters have no place in a name or a setting, and most
    // of them none in XML 1.0 at all.
    if (p[i] < 0x20 || p[i] == 0x7F) return false;
    const size_t len = utf8_length(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  *out = mev_xml_escape(text);
  return true;
}

std::string mev_xml_element(const char* tag, const std::string& text) {
  std::string body;
  if (!mev_xml_text(text, &body)) {
    printf("<%s>: a text with control characters or bytes that are not UTF-8 is left out\r\n", tag);
    body.clear();
  }
  return std::string("<") + tag + ">" + body + "</" + tag + ">\n";
}

std::string mev_field_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }
