// SPDX-License-Identifier: Apache-2.0
#include "coding/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace velm::coding {
namespace {

// Checks the Base64 codec against fixed pairs in both directions, then by round trip, then with
// texts the decoder must refuse. The first and last tests fill the output string before decoding,
// so a decoder that appended to it, or kept old bytes on failure, would be caught.
TEST(Base64, KnownVectors) {
  struct Case {
    std::string_view Data, Text;
  };
  // The zero-byte row gives its length explicitly, because a view made from the bare literal would
  // end at the first zero and be empty.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\0\0\0", 3), "AAAA"},
      {"\xff\xff\xff", "////"},
      {"\xfb\xef\xbe", "++++"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeBase64(c.Data), c.Text);
    std::string out = "left over";
    EXPECT_TRUE(DecodeBase64(c.Text, out)) << c.Text;
    EXPECT_EQ(out, c.Data);
  }
}

TEST(Base64, RoundTripsEveryByteAndLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t n = 0; n <= all.size(); ++n) {
    // Takes the last n bytes rather than the first, so even short inputs hold high bytes: n = 2
    // gives 0xFE 0xFF.
    std::string data = all.substr(all.size() - n);
    std::string out;
    ASSERT_TRUE(DecodeBase64(EncodeBase64(data), out)) << n;
    ASSERT_EQ(out, data);
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  const std::string_view bad[] = {
      "Z",        "Zg",          "Zg=",    "Zm9",          "Zm9vY",  // length not a multiple of 4
      "Zm9v!A==", "Zm 9v",       "Zm9v\n", "Zm9v\r\nZm9v",  // characters outside the alphabet
      "Zm-_",     "Zm9vYm\x80=",                            // the URL alphabet, a high byte
      "====",     "Z===",        "=Zg=",   "Zm=v",         "Zg==Zg==",  // misplaced padding
      "Zg=a",     "Zh==",        "Zm9=",   "Zm9vYh==",     "Zm9vYmF=",  // unused bits not zero
  };
  for (std::string_view text : bad) {
    std::string out = "left over";
    EXPECT_FALSE(DecodeBase64(text, out)) << text;
    EXPECT_EQ(out, "") << text;
  }
}

}  // namespace
}  // namespace velm::coding
