// Helpers shared by the configuration tests: console capture and record
// builders.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config_record.h"

namespace cfgtest {

// Captured standard output split into lines (each keeps its own ending).
class Console {
 public:
  Console() { ::testing::internal::CaptureStdout(); }
  std::string text() {
    if (!done_) {
      out_ = ::testing::internal::GetCapturedStdout();
      done_ = true;
    }
    return out_;
  }
  bool has(const std::string& needle) { return text().find(needle) != std::string::npos; }
  int count(const std::string& needle) {
    const std::string& t = text();
    int n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) ++n;
    return n;
  }
  ~Console() { text(); }

 private:
  std::string out_;
  bool done_ = false;
};

inline _CONFIG_DATA zero_record() {
  _CONFIG_DATA r;
  memset(&r, 0, sizeof r);
  return r;
}

inline void set_text(char* field, size_t width, const char* s) {
  memset(field, 0, width);
  memcpy(field, s, strnlen(s, width));
}

inline std::string bytes_of(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

}  // namespace cfgtest
