// SPDX-License-Identifier: Apache-2.0
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "frame/frame.h"
#include "tests/support/status_testing.h"

namespace velm::frame {

namespace {

using ::testing::StrEq;
using testsupport::StatusIs;

// Written in lowercase because String's output is compared with it directly. It is also the valid
// text that the ParseId tests alter, so it must stay 64 digits long.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Hash, KnownDigests) {
  struct Case {
    const char* Name;
    std::string Data;
    std::string Want;
  };
  // The 56-byte message needs two 64-byte blocks, because SHA-256 padding adds at least 9 bytes
  // and 56 + 9 = 65. The NUL case passes its length of 3, as a plain literal would end after "a".
  const std::vector<Case> cases = {
      {"abc", "abc", kAbc},
      {"no bytes", "", kEmpty},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"embedded NUL", std::string("a\0b", 3),
       "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Id id = Hash(c.Data);
    EXPECT_EQ(id.String(), c.Want);
    // Hash reports failure through the zero ID, so this tells a real digest from a failed one.
    EXPECT_FALSE(id.IsZero());
  }
}

// Run on its own (as CTest runs each case), this is the first use, so the
// threads race to fetch the digest; each must get it.
TEST(Hash, FirstUseFromManyThreads) {
  // Sized before any thread starts, so the elements never move. Each thread writes only its own
  // element, which makes a lock unnecessary.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (std::string& out : got) {
    // Capturing out by reference binds to the vector element, not to the loop variable's scope, so
    // it stays valid after the iteration ends.
    threads.emplace_back([&out] { out = Hash("abc").String(); });
  }
  // Joining comes before the results are read, which orders the writes ahead of the reads;
  // destroying a thread that is still joinable would also end the process.
  for (std::thread& t : threads) t.join();
  for (const std::string& out : got) EXPECT_EQ(out, kAbc);
}

TEST(Id, TextForms) {
  Id counting;
  for (std::size_t i = 0; i < counting.Bytes.size(); ++i) {
    // Runs from 07 for byte 0 through 0f for byte 1 to ff for byte 31 (31 * 8 + 7 = 255), so it
    // never overflows, and swapped digits or bytes change the text.
    counting.Bytes[i] = static_cast<std::uint8_t>(i * 8 + 7);  // both halves vary
  }
  EXPECT_EQ(counting.String(), "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
  EXPECT_EQ(counting.Short(), "070f171f");

  const Id abc = Hash("abc");
  EXPECT_EQ(abc.Short(), "ba7816bf");
  EXPECT_EQ(abc.String().substr(0, 8), abc.Short());

  const Id zero;
  EXPECT_EQ(zero.String(), std::string(64, '0'));
  EXPECT_EQ(zero.Short(), "00000000");
}

TEST(Id, IsZero) {
  EXPECT_TRUE(Id{}.IsZero());
  // The first, a middle and the last byte, so a check that stops short of either end is caught.
  for (std::size_t i : {std::size_t{0}, std::size_t{13}, std::size_t{31}}) {
    Id id;
    id.Bytes[i] = 1;
    EXPECT_FALSE(id.IsZero()) << "byte " << i;
  }
}

TEST(ParseId, AcceptsEitherCase) {
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  const std::string mixed = "Ba7816bF8f01CfEa414140De5dAe2223b00361a396177a9cb410ff61f20015aD";
  for (const std::string& text : {kAbc, upper, mixed}) {
    SCOPED_TRACE(text);
    ASSERT_OK_AND_ASSIGN(auto id, ParseId(text));
    EXPECT_EQ(id, Hash("abc"));
    // The case of the input is not remembered: text in any case prints back in lowercase.
    EXPECT_EQ(id.String(), kAbc);
  }
}

TEST(ParseId, RoundTripsTheFullForm) {
  // The zero ID is included because ParseId accepts 64 zeros; a caller for whom it means "no hash"
  // has to test IsZero itself.
  for (const Id& id : {Id{}, Hash(""), Hash("abc"), Hash("x")}) {
    ASSERT_OK_AND_ASSIGN(auto parsed, ParseId(id.String()));
    EXPECT_EQ(parsed, id);
  }
}

TEST(ParseId, Errors) {
  // A hex text with one byte replaced.
  auto with = [](std::size_t at, const std::string& s) {
    // Overwrites as many bytes as s holds, so the text stays 64 bytes long and gets past the
    // length check to the digit check.
    std::string text = kAbc;
    return text.replace(at, s.size(), s);
  };
  struct Case {
    const char* Name;
    std::string Text;
    std::string Message;
  };
  // Lengths and offsets count bytes, not characters: 63 digits plus one two-byte character make
  // 65. Parsing stops at the first bad byte, so "zg" at offset 10 reports only the z, and a
  // two-byte character at offset 4 reports only \xc3. A quote is shown with a backslash before it,
  // which keeps the quoted message unambiguous.
  const std::vector<Case> cases = {
      {"empty", "", "id: bad length (0, want 64)"},
      {"63 bytes", kAbc.substr(1), "id: bad length (63, want 64)"},
      {"65 bytes", kAbc + "0", "id: bad length (65, want 64)"},
      {"64 characters, one beyond ASCII", kAbc.substr(1) + "\xc3\xa9",
       "id: bad length (65, want 64)"},
      {"g first", with(0, "g"), "id: invalid hex digit \"g\" at offset 0"},
      {"g in the middle", with(31, "g"), "id: invalid hex digit \"g\" at offset 31"},
      {"g last", with(63, "g"), "id: invalid hex digit \"g\" at offset 63"},
      {"first bad character named", with(10, "zg"), "id: invalid hex digit \"z\" at offset 10"},
      {"byte beyond ASCII", with(4, "\xc3\xa9"), "id: invalid hex digit \"\\xc3\" at offset 4"},
      {"NUL", with(2, std::string(1, '\0')), "id: invalid hex digit \"\\x00\" at offset 2"},
      {"DEL", with(2, "\x7f"), "id: invalid hex digit \"\\x7f\" at offset 2"},
      {"space", with(2, " "), "id: invalid hex digit \" \" at offset 2"},
      {"quote", with(2, "\""), "id: invalid hex digit \"\\\"\" at offset 2"},
      {"sign", with(0, "+"), "id: invalid hex digit \"+\" at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT(ParseId(c.Text), StatusIs(status::Code::kInvalidArgument, StrEq(c.Message)));
  }
}

}  // namespace
}  // namespace velm::frame
