// printf-style text of one finding or message line.
#pragma once
#include <cstdio>
#include <string>

namespace plixverify {

std::string text(const char* fmt, auto... args) {
  char buf[512];
  snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace plixverify
