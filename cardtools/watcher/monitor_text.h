// Text checks shared by the monitor library.
#pragma once
#include <string_view>

namespace monitor_text {

// True for a present text that is valid UTF-8.
bool valid(const char* text);
bool valid(std::string_view text);

}  // namespace monitor_text
