/*
 * Checks that a text is valid UTF-8; a null pointer never is.
 */
#include "monitor_text.h"

#include <utf8.h>

namespace monitor_text {

bool valid(std::string_view text) { return utf8::is_valid(text.begin(), text.end()); }

bool valid(const char* text) { return text != nullptr && valid(std::string_view(text)); }

}  // namespace monitor_text
