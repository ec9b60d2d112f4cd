// SPDX-License-Identifier: Apache-2.0
#include "errors/errors.h"

#include <gtest/gtest.h>

namespace {

const velm::errors::Error kSentinel = velm::errors::New("pkg: sentinel");

TEST(Errors, EmptyIsNoError) {
  velm::errors::Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_FALSE(none.Unwrap());
  EXPECT_FALSE(velm::errors::Is(none, kSentinel));
  // An empty target matches nothing, although every chain ends in an empty Error.
  EXPECT_FALSE(velm::errors::Is(kSentinel, none));
}

TEST(Errors, IdentityNotText) {
  // The same text in a separate record, so it is a different error.
  velm::errors::Error same_text = velm::errors::New("pkg: sentinel");
  EXPECT_TRUE(velm::errors::Is(kSentinel, kSentinel));
  EXPECT_FALSE(velm::errors::Is(same_text, kSentinel));
}

TEST(Errors, ErrorfWrapsFirstErrorArgumentAtAnyDepth) {
  velm::errors::Error once = velm::errors::Errorf("{} (tag={})", kSentinel, 7);
  EXPECT_EQ(once.Message(), "pkg: sentinel (tag=7)");
  // The file name is an argument too, but not an Error, so the search passes over it and once
  // becomes the cause. kSentinel is then two steps down from twice.
  velm::errors::Error twice = velm::errors::Errorf("{}: {}", "bundle.json", once);
  EXPECT_EQ(twice.Message(), "bundle.json: pkg: sentinel (tag=7)");
  EXPECT_TRUE(velm::errors::Is(twice, kSentinel));
  EXPECT_TRUE(velm::errors::Is(twice, once));
  EXPECT_EQ(twice.Unwrap(), once);
}

TEST(Errors, FormatWithoutErrorArgumentWrapsNothing) {
  velm::errors::Error plain = velm::errors::Errorf("frame: duplicate field (tag={})", 5);
  EXPECT_EQ(plain.Message(), "frame: duplicate field (tag=5)");
  EXPECT_FALSE(plain.Unwrap());
  // Message() hands over a plain string, so the text is kept but the link to kSentinel is lost.
  velm::errors::Error by_text = velm::errors::Errorf("{} again", kSentinel.Message());
  EXPECT_FALSE(velm::errors::Is(by_text, kSentinel));
}

}  // namespace
