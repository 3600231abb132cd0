// Errors of the USB camera gadget: a system error number or a short fixed
// text. Every operation returns a value or one of these.
#pragma once
#include <tl/expected.hpp>

#include <cstring>
#include <string>
#include <utility>

namespace lensport {

class Error {
 public:
  static Error from_errno(int errnum) { return Error(errnum, std::string()); }
  static Error text(std::string text) { return Error(0, std::move(text)); }

  // The system error number, 0 for a text error.
  int errnum() const { return errnum_; }
  std::string message() const { return errnum_ != 0 ? std::string(std::strerror(errnum_)) : text_; }
  bool operator==(const Error& o) const { return errnum_ == o.errnum_ && text_ == o.text_; }

 private:
  Error(int errnum, std::string text) : errnum_(errnum), text_(std::move(text)) {}
  int errnum_;
  std::string text_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail_errno(int errnum) { return tl::unexpected(Error::from_errno(errnum)); }
inline tl::unexpected<Error> fail_text(std::string text) { return tl::unexpected(Error::text(std::move(text))); }

}  // namespace lensport
