// The globals of the controller family's libraries put back at the values
// a fresh process starts with (their definitions' initial values), so that
// the cases of one test binary do not see what an earlier case left.
// Each library has its own reset: a fixture calls those its binary links.
// Only while no thread of the code under test runs; mutexes are left as
// they are, shared-memory areas are detached (not removed).
#pragma once
#include <cstring>
#include <type_traits>

namespace testsupport {

void fresh_common_words();  // common library (dashcam_testsupport)
void fresh_gps_words();     // GPS module and drive log (dashcam_fresh_gps)
void fresh_gui_words();     // GUI page model and run time (dashcam_fresh_gui)

// Each word as a static without an initialiser starts: all zero.
template <class T>
void zero_word(T& w) {
  if constexpr (std::is_array_v<T> && std::is_trivially_copyable_v<T>) {
    memset(&w, 0, sizeof w);
  } else if constexpr (std::is_array_v<T>) {
    for (auto& e : w) zero_word(e);
  } else if constexpr (requires { typename T::value_type; w.store(typename T::value_type{}); }) {
    w.store(typename T::value_type{});  // std::atomic
  } else {
    w = T{};
  }
}
template <class... T>
void zero(T&... words) {
  (zero_word(words), ...);
}

}  // namespace testsupport
