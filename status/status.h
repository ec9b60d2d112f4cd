// SPDX-License-Identifier: Apache-2.0
//
// Status and StatusOr<T>: how every fallible call in the program reports.
//
// A Status is a code and a message. The default Status is OK and carries no
// message; any other code carries the whole text the user will read, already
// composed ("read /r/ab/cd.txt: Permission denied"). The code says what kind
// of failure it is, so a caller that must tell failures apart compares codes,
// never messages; most callers only pass the status up.
//
// StatusOr<T> holds either a T or a failed Status. Both types are
// [[nodiscard]]: a result cannot be dropped by accident.
//
//   status::StatusOr<Fields> fields = frame::DecodeFields(bytes);
//   if (!fields.ok()) return fields.status();
//
// or, with the macros at the end of this file,
//
//   VELM_ASSIGN_OR_RETURN(Fields fields, frame::DecodeFields(bytes));
//   VELM_RETURN_IF_ERROR(page.Write(entry));
//
// Errorf composes a message with fmt. A Status among its arguments prints its
// message, and the first failed one lends the result its code, so context
// added on the way up keeps the failure's kind:
//
//   status::Errorf("read {}: {}", path, st)   // st.code(), "read <path>: ..."
#ifndef VELM_STATUS_STATUS_H_
#define VELM_STATUS_STATUS_H_

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velm::status {

enum class Code : unsigned char {
  kOk = 0,
  // What the user gave is refused: an option, a bundle, a path the guards
  // turn away, a frame, descriptor or identifier that does not decode.
  kInvalidArgument,
  // A file or directory that is not there (ENOENT), or a program not found.
  kNotFound,
  // The system failed a call (every errno but ENOENT), or something on disk
  // stands where the program must put or read a file.
  kIoError,
  // Stored bytes that are not what their descriptor says they are.
  kDataLoss,
  // Another program (the ledger tool) ran and failed: a status other than
  // 0, or death by a signal.
  kToolFailed,
  // The program's own data is not as it must be (the compiled page without
  // its block, a failure made from an OK status).
  kInternal,
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // OK
  // A failure of this code (never kOk) with the whole message.
  Status(Code code, std::string message);

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // The message; empty when OK.
  const std::string& message() const { return message_; }

  // Marks a status whose failure is deliberately not acted on.
  void IgnoreError() const {}

  friend bool operator==(const Status& a, const Status& b) = default;

 private:
  Code code_ = Code::kOk;
  std::string message_;
};

template <typename T>
class [[nodiscard]] StatusOr {
  static_assert(!std::is_same_v<std::remove_cvref_t<T>, Status>,
                "StatusOr<Status> would hide which half is set");

 public:
  // A failure. An OK status here is a programming error; it is kept as a
  // failure of code kInternal rather than as a value nobody made.
  StatusOr(Status status)  // NOLINT(google-explicit-constructor): returned as is
      : status_(std::move(status)) {
    if (status_.ok()) status_ = Status(Code::kInternal, "StatusOr made from an OK status");
  }
  // A value.
  StatusOr(const T& value) : value_(value) {}        // NOLINT(google-explicit-constructor)
  StatusOr(T&& value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <typename U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, Status> &&
           !std::is_same_v<std::remove_cvref_t<U>, StatusOr>) StatusOr(U&& value)
      : value_(std::in_place, std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  // OK when a value is held.
  const Status& status() const& { return status_; }
  Status status() && { return std::move(status_); }

  // The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

// Failures of each code, with the whole message.
inline Status InvalidArgumentError(std::string message) {
  return Status(Code::kInvalidArgument, std::move(message));
}
inline Status NotFoundError(std::string message) {
  return Status(Code::kNotFound, std::move(message));
}
inline Status IoError(std::string message) { return Status(Code::kIoError, std::move(message)); }
inline Status DataLossError(std::string message) {
  return Status(Code::kDataLoss, std::move(message));
}
inline Status ToolFailedError(std::string message) {
  return Status(Code::kToolFailed, std::move(message));
}
inline Status InternalError(std::string message) {
  return Status(Code::kInternal, std::move(message));
}

namespace internal {
template <typename T>
inline constexpr bool kIsStatus = std::is_same_v<std::remove_cvref_t<T>, Status>;

inline Code FirstFailedCode() { return Code::kInternal; }
template <typename First, typename... Rest>
Code FirstFailedCode(const First& first, const Rest&... rest) {
  if constexpr (kIsStatus<First>) {
    if (!first.ok()) return first.code();
  }
  return FirstFailedCode(rest...);
}
}  // namespace internal

// A failure of code with the formatted message.
template <typename... Args>
Status Errorf(Code code, fmt::format_string<Args...> format, Args&&... args) {
  return Status(code, fmt::vformat(format, fmt::make_format_args(args...)));
}

// Context added to a failure: the formatted message, whose code is that of
// the first failed Status among args (kInternal when none of them failed).
// At least one argument must be a Status; a failure of its own takes a code.
template <typename... Args>
requires(internal::kIsStatus<Args> || ...) Status
    Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Status(internal::FirstFailedCode(args...),
                fmt::vformat(format, fmt::make_format_args(args...)));
}

}  // namespace velm::status

template <>
struct fmt::formatter<velm::status::Status> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const velm::status::Status& st, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(st.message(), ctx);
  }
};

#define VELM_STATUS_CONCAT_INNER(a, b) a##b
#define VELM_STATUS_CONCAT(a, b) VELM_STATUS_CONCAT_INNER(a, b)

// Returns the status of expr (a Status or a StatusOr) from the enclosing
// function when it failed.
#define VELM_RETURN_IF_ERROR(expr)                                        \
  do {                                                                    \
    if (auto velm_status_ = (expr); !velm_status_.ok()) {                 \
      return ::velm::status::internal::StatusOf(std::move(velm_status_)); \
    }                                                                     \
  } while (false)

// Evaluates expr (a StatusOr); returns its status from the enclosing
// function when it failed, otherwise moves its value into lhs, which may
// declare a variable: VELM_ASSIGN_OR_RETURN(auto fields, DecodeFields(bytes)).
#define VELM_ASSIGN_OR_RETURN(lhs, expr) \
  VELM_ASSIGN_OR_RETURN_IMPL(VELM_STATUS_CONCAT(velm_status_or_, __LINE__), lhs, expr)
#define VELM_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).status();   \
  lhs = std::move(tmp).value()

namespace velm::status::internal {
inline Status StatusOf(Status st) { return st; }
template <typename T>
Status StatusOf(StatusOr<T> st) {
  return std::move(st).status();
}
}  // namespace velm::status::internal

#endif  // VELM_STATUS_STATUS_H_
