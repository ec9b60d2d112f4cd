// SPDX-License-Identifier: Apache-2.0
//
// GoogleTest assertions and a matcher for status::Status and
// status::StatusOr<T>: each failure shows the status's code and message.
//
//   ASSERT_OK(page.Write("x"));
//   ASSERT_OK_AND_ASSIGN(frame::Fields fields, frame::DecodeFields(bytes));
//   EXPECT_OK(descriptor.Verify(text));
//   EXPECT_THAT(store::ContentRoot(fs, "", "c"),
//               StatusIs(status::Code::kInvalidArgument, "no content root given"));
#ifndef VELM_TESTS_SUPPORT_STATUS_TESTING_H_
#define VELM_TESTS_SUPPORT_STATUS_TESTING_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <utility>

#include "status/status.h"

namespace velm::testsupport {

inline const status::Status& StatusOf(const status::Status& st) { return st; }
template <typename T>
const status::Status& StatusOf(const status::StatusOr<T>& st) {
  return st.status();
}

// The value (or a default one) and the status, for tests that look at both:
//   auto [path, err] = testsupport::Split(store::WriteBlob(fs, root, d, text));
template <typename T>
std::pair<T, status::Status> Split(status::StatusOr<T> result) {
  if (!result.ok()) return {T{}, std::move(result).status()};
  return {std::move(result).value(), status::Status()};
}

inline ::testing::AssertionResult IsOk(const status::Status& st) {
  if (st.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected OK, got: " << st.message();
}

// The code's name, for messages: "kNotFound".
std::string_view CodeName(status::Code code);

// Matches a failed Status, or the status of a StatusOr, of code whose
// message holds part (the whole message when part is all of it).
MATCHER_P2(StatusIs, code, part,
           std::string(negation ? "is not" : "is") + " a failure of code " +
               std::string(CodeName(code)) + " whose message holds \"" + std::string(part) + "\"") {
  const status::Status& st = StatusOf(arg);
  if (st.ok()) {
    *result_listener << "which is OK";
    return false;
  }
  *result_listener << "which is of code " << CodeName(st.code()) << ": \"" << st.message() << "\"";
  return st.code() == code && st.message().find(std::string_view(part)) != std::string::npos;
}

}  // namespace velm::testsupport

#define EXPECT_OK(expr) EXPECT_TRUE(::velm::testsupport::IsOk(::velm::testsupport::StatusOf(expr)))
#define ASSERT_OK(expr) ASSERT_TRUE(::velm::testsupport::IsOk(::velm::testsupport::StatusOf(expr)))

#define ASSERT_OK_AND_ASSIGN(lhs, expr) \
  VELM_ASSERT_OK_AND_ASSIGN_IMPL(VELM_STATUS_CONCAT(velm_assert_or_, __LINE__), lhs, expr)
#define VELM_ASSERT_OK_AND_ASSIGN_IMPL(tmp, lhs, expr)                \
  auto tmp = (expr);                                                  \
  ASSERT_TRUE(tmp.ok()) << "expected OK: " << tmp.status().message(); \
  lhs = std::move(tmp).value()

#endif  // VELM_TESTS_SUPPORT_STATUS_TESTING_H_
