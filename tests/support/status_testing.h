// SPDX-License-Identifier: Apache-2.0
//
// GoogleTest assertions for status::Status and status::StatusOr<T>: each
// failure shows the status's message.
//
//   ASSERT_OK(page.Write("x"));
//   ASSERT_OK_AND_ASSIGN(frame::Fields fields, frame::DecodeFields(bytes));
//   EXPECT_OK(descriptor.Verify(text));
#ifndef VELM_TESTS_SUPPORT_STATUS_TESTING_H_
#define VELM_TESTS_SUPPORT_STATUS_TESTING_H_

#include <gtest/gtest.h>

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
