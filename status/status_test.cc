// SPDX-License-Identifier: Apache-2.0
#include "status/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velm::status {
namespace {

// The formatter prints the message alone, so an OK status leaves nothing between the brackets.
TEST(Status, DefaultIsOkWithoutMessage) {
  Status st;
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(st.code(), Code::kOk);
  EXPECT_EQ(st.message(), "");
  EXPECT_EQ(fmt::format("[{}]", st), "[]");
}

TEST(Status, FailureAskedForWithOkCodeStaysAFailure) {
  Status st(Code::kOk, "x");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.code(), Code::kInternal);
}

// Only arguments of type Status lend a code. The third case skips the leading OK status and takes
// kDataLoss from lost, though bad failed too; the last passes bad's message as a plain string, so
// the one Status left is OK and the code falls back to kInternal.
TEST(Status, ErrorfTakesTheCodeOfTheFirstFailedStatus) {
  const Status bad(Code::kInvalidArgument, "frame: truncated field");
  const Status lost(Code::kDataLoss, "size 3, descriptor says 4");
  struct Case {
    Status Got;
    Code Want;
    std::string Message;
  } cases[] = {
      {Errorf(Code::kDataLoss, "given {}", "code"), Code::kDataLoss, "given code"},
      {Errorf("{} (tag={})", bad, 7), Code::kInvalidArgument, "frame: truncated field (tag=7)"},
      {Errorf("{}: {} / {}", Status(), lost, bad), Code::kDataLoss,
       ": size 3, descriptor says 4 / frame: truncated field"},
      {Errorf("{} again {}", bad.message(), Status()), Code::kInternal,
       "frame: truncated field again "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Got.code(), c.Want) << c.Message;
    EXPECT_EQ(c.Got.message(), c.Message);
  }
}

StatusOr<int> Half(int n) {
  if (n % 2 != 0) return Errorf(Code::kInvalidArgument, "{} is odd", n);
  return n / 2;
}

// The macro names its temporary after __LINE__, so two uses in one scope must stand on separate
// lines.
StatusOr<int> Quarter(int n) {
  VELM_ASSIGN_OR_RETURN(int half, Half(n));
  VELM_ASSIGN_OR_RETURN(const int quarter, Half(half));
  return quarter;
}

Status CheckQuarter(int n) {
  // A StatusOr works here as well as a Status: the StatusOf overloads reduce either to a Status,
  // and the value is dropped.
  VELM_RETURN_IF_ERROR(Quarter(n));
  VELM_RETURN_IF_ERROR(n > 100 ? Status(Code::kInvalidArgument, "too big") : Status());
  return Status();
}

TEST(StatusOr, ValueOrFailureAndTheMacrosPassFailuresUp) {
  StatusOr<int> got = Quarter(12);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 3);
  EXPECT_TRUE(got.status().ok());

  // 6 halves to 3, so the second Half fails and its message arrives unchanged.
  StatusOr<int> odd = Quarter(6);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.status().code(), Code::kInvalidArgument);
  EXPECT_EQ(odd.status().message(), "3 is odd");

  EXPECT_TRUE(CheckQuarter(8).ok());
  EXPECT_EQ(CheckQuarter(10).message(), "5 is odd");
  // 104 gives 52, then 26, so Quarter succeeds and the second check is the one that fails.
  EXPECT_EQ(CheckQuarter(104).message(), "too big");
}

TEST(StatusOr, HoldsMoveOnlyValuesAndRefusesAnOkStatus) {
  StatusOr<std::unique_ptr<int>> p = std::make_unique<int>(5);
  ASSERT_TRUE(p.ok());
  // Without std::move, value() yields an lvalue reference, and a unique_ptr cannot be copied from
  // it.
  std::unique_ptr<int> taken = std::move(p).value();
  EXPECT_EQ(*taken, 5);

  // A literal is not a std::string, so the converting constructor template builds the value in
  // place.
  StatusOr<std::string> converted = "text";
  EXPECT_EQ(converted.value(), "text");

  StatusOr<int> confused = Status();
  EXPECT_FALSE(confused.ok());
  EXPECT_EQ(confused.status().code(), Code::kInternal);
}

}  // namespace
}  // namespace velm::status
