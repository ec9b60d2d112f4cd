// SPDX-License-Identifier: Apache-2.0
//
// GoogleTest assertions and a matcher for status::Status and
// status::StatusOr<T>: each failure shows the status's code and message.
//
//   ASSERT_OK(page.Write("x"));
//   ASSERT_OK_AND_ASSIGN(frame::Fields fields, frame::DecodeFields(bytes));
//   EXPECT_OK(descriptor.Verify(text));
//   EXPECT_THAT(frame::DecodeFields(bytes), StatusIs(Code::kInvalidArgument, "truncated"));
//   EXPECT_THAT(store::ContentRoot(fs, "", "c"),
//               StatusIs(Code::kInvalidArgument, StrEq("no content root given")));
#ifndef VELM_TESTS_SUPPORT_STATUS_TESTING_H_
#define VELM_TESTS_SUPPORT_STATUS_TESTING_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "status/status.h"

namespace velm::testsupport {

inline const status::Status& StatusOf(const status::Status& st) { return st; }
template <typename T>
const status::Status& StatusOf(const status::StatusOr<T>& st) {
  return st.status();
}

inline ::testing::AssertionResult IsOk(const status::Status& st) {
  if (st.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected OK, got: " << st.message();
}

// The code's name, for messages: "kNotFound".
inline std::string_view CodeName(status::Code code) {
  switch (code) {
    case status::Code::kOk:
      return "kOk";
    case status::Code::kInvalidArgument:
      return "kInvalidArgument";
    case status::Code::kNotFound:
      return "kNotFound";
    case status::Code::kIoError:
      return "kIoError";
    case status::Code::kDataLoss:
      return "kDataLoss";
    case status::Code::kToolFailed:
      return "kToolFailed";
    case status::Code::kInternal:
      return "kInternal";
  }
  return "an unknown code";
}

namespace internal {

class StatusIsMatcher {
 public:
  StatusIsMatcher(status::Code code, ::testing::Matcher<const std::string&> message)
      : code_(code), message_(std::move(message)) {}

  template <typename T>
  bool MatchAndExplain(const T& arg, ::testing::MatchResultListener* listener) const {
    const status::Status& st = StatusOf(arg);
    if (st.ok()) {
      *listener << "which is OK";
      return false;
    }
    if (st.code() != code_) {
      *listener << "whose code is another";
      return false;
    }
    if (!message_.Matches(st.message())) {
      *listener << "whose message does not match";
      return false;
    }
    return true;
  }
  void DescribeTo(std::ostream* os) const { Describe(os, "is"); }
  void DescribeNegationTo(std::ostream* os) const { Describe(os, "is not"); }

 private:
  void Describe(std::ostream* os, std::string_view is) const {
    *os << is << " a failure of code " << CodeName(code_) << " whose message ";
    message_.DescribeTo(os);
  }

  status::Code code_;
  ::testing::Matcher<const std::string&> message_;
};

}  // namespace internal

// Matches a failed Status, or the status of a StatusOr, of code whose
// message holds part. part may instead be a matcher of the whole message:
// StrEq("...") where a test checks the message word for word, StartsWith("...")
// where it checks how the message begins.
template <typename Part>
::testing::PolymorphicMatcher<internal::StatusIsMatcher> StatusIs(status::Code code,
                                                                  const Part& part) {
  if constexpr (std::is_convertible_v<const Part&, std::string_view>) {
    return ::testing::MakePolymorphicMatcher(
        internal::StatusIsMatcher(code, ::testing::HasSubstr(std::string(std::string_view(part)))));
  } else {
    return ::testing::MakePolymorphicMatcher(
        internal::StatusIsMatcher(code, ::testing::SafeMatcherCast<const std::string&>(part)));
  }
}

}  // namespace velm::testsupport

// How GoogleTest shows a status, or a StatusOr's status, in a failure.
namespace velm::status {
inline void PrintTo(const Status& st, std::ostream* os) {
  if (st.ok()) {
    *os << "OK";
  } else {
    *os << testsupport::CodeName(st.code()) << ": \"" << st.message() << "\"";
  }
}
template <typename T>
void PrintTo(const StatusOr<T>& st, std::ostream* os) {
  if (st.ok()) {
    *os << "a value";
  } else {
    PrintTo(st.status(), os);
  }
}
}  // namespace velm::status

#define EXPECT_OK(expr) EXPECT_TRUE(::velm::testsupport::IsOk(::velm::testsupport::StatusOf(expr)))
#define ASSERT_OK(expr) ASSERT_TRUE(::velm::testsupport::IsOk(::velm::testsupport::StatusOf(expr)))

#define ASSERT_OK_AND_ASSIGN(lhs, expr) \
  VELM_ASSERT_OK_AND_ASSIGN_IMPL(VELM_STATUS_CONCAT(velm_assert_or_, __LINE__), lhs, expr)
#define VELM_ASSERT_OK_AND_ASSIGN_IMPL(tmp, lhs, expr)                \
  auto tmp = (expr);                                                  \
  ASSERT_TRUE(tmp.ok()) << "expected OK: " << tmp.status().message(); \
  lhs = std::move(tmp).value()

#endif  // VELM_TESTS_SUPPORT_STATUS_TESTING_H_
