// SPDX-License-Identifier: Apache-2.0
//
// Error values for the whole program.
//
// An Error is either empty (no error) or holds a message and, optionally, the
// error it wraps. Errors are cheap to copy (one shared, immutable record) and
// are compared by identity: a sentinel is a constant Error, and Is() tells
// whether an error is that sentinel or wraps it at any depth.
//
// Fallible operations return Result<T>, the value beside the error:
//
//   auto [fields, err] = frame::DecodeFields(bytes);
//   if (err) return err;
//
// Errorf builds a message with fmt; an Error passed as an argument prints its
// message, and the first such argument becomes the wrapped cause, so
//   errors::Errorf("{} (tag={})", ErrEmptyField, 7)
// reads "frame: empty field, a field is present or absent (tag=7)" and
// Is(result, ErrEmptyField) holds. To print a message without wrapping, pass
// err.message() instead.
#ifndef VELM_ERRORS_ERRORS_H_
#define VELM_ERRORS_ERRORS_H_

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velm::errors {

class Error {
 public:
  Error() = default;  // no error

  // True when this holds an error.
  explicit operator bool() const { return rep_ != nullptr; }

  // The full message; empty when there is no error.
  const std::string& Message() const;

  // The wrapped error, or an empty Error when nothing is wrapped.
  Error Unwrap() const;

  // Identity: the same error value, not merely the same text.
  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep;
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  friend Error New(std::string message);
  friend Error Wrap(std::string message, Error cause);

  std::shared_ptr<const Rep> rep_;
};

// A new error with this message, wrapping nothing. Each call makes a distinct
// value; a sentinel is one such value kept as a constant.
Error New(std::string message);

// A new error with this message that wraps cause (which may be empty).
Error Wrap(std::string message, Error cause);

// True when err is target, or wraps target at any depth. An empty target is
// never matched.
bool Is(const Error& err, const Error& target);

template <typename T>
struct Result {
  T Value{};
  Error Err;
};

namespace internal {
template <typename T>
inline constexpr bool kIsError = std::is_same_v<std::remove_cvref_t<T>, Error>;

template <typename First, typename... Rest>
Error FirstError(const First& first, const Rest&... rest) {
  if constexpr (kIsError<First>) {
    if (first) return first;
  }
  if constexpr (sizeof...(Rest) > 0) {
    return FirstError(rest...);
  } else {
    return Error();
  }
}
}  // namespace internal

template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::string message = fmt::vformat(format, fmt::make_format_args(args...));
  if constexpr (sizeof...(Args) > 0) {
    return Wrap(std::move(message), internal::FirstError(args...));
  } else {
    return New(std::move(message));
  }
}

}  // namespace velm::errors

template <>
struct fmt::formatter<velm::errors::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const velm::errors::Error& err, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(err.Message(), ctx);
  }
};

#endif  // VELM_ERRORS_ERRORS_H_
