// Splits an input into parts: each but the last is a 2-byte little-endian
// length and that many bytes; the last is whatever remains. A part the
// input does not reach is absent.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzztree {

inline std::vector<std::optional<std::string>> parts(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::optional<std::string>> out(count);
  size_t at = 0;
  for (size_t i = 0; i < count && at <= size; ++i) {
    if (i + 1 == count) {
      out[i] = std::string(reinterpret_cast<const char*>(data + at), size - at);
      break;
    }
    if (size - at < 2) break;
    size_t n = static_cast<size_t>(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    out[i] = std::string(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  return out;
}

}  // namespace fuzztree
