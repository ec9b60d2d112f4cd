// SPDX-License-Identifier: Apache-2.0
#include "errors/errors.h"

#include <gtest/gtest.h>

namespace {

const errors::Error kSentinel = errors::New("pkg: sentinel");

TEST(Errors, EmptyIsNoError) {
  errors::Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_FALSE(none.Unwrap());
  EXPECT_FALSE(errors::Is(none, kSentinel));
  EXPECT_FALSE(errors::Is(kSentinel, none));
}

TEST(Errors, IdentityNotText) {
  errors::Error same_text = errors::New("pkg: sentinel");
  EXPECT_TRUE(errors::Is(kSentinel, kSentinel));
  EXPECT_FALSE(errors::Is(same_text, kSentinel));
}

TEST(Errors, ErrorfWrapsFirstErrorArgumentAtAnyDepth) {
  errors::Error once = errors::Errorf("{} (tag={})", kSentinel, 7);
  EXPECT_EQ(once.Message(), "pkg: sentinel (tag=7)");
  errors::Error twice = errors::Errorf("{}: {}", "bundle.json", once);
  EXPECT_EQ(twice.Message(), "bundle.json: pkg: sentinel (tag=7)");
  EXPECT_TRUE(errors::Is(twice, kSentinel));
  EXPECT_TRUE(errors::Is(twice, once));
  EXPECT_EQ(twice.Unwrap(), once);
}

TEST(Errors, FormatWithoutErrorArgumentWrapsNothing) {
  errors::Error plain = errors::Errorf("frame: duplicate field (tag={})", 5);
  EXPECT_EQ(plain.Message(), "frame: duplicate field (tag=5)");
  EXPECT_FALSE(plain.Unwrap());
  errors::Error by_text = errors::Errorf("{} again", kSentinel.Message());
  EXPECT_FALSE(errors::Is(by_text, kSentinel));
}

}  // namespace
