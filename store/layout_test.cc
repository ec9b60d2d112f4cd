// SPDX-License-Identifier: Apache-2.0
#include "store/layout.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "content/content.h"
#include "store/blobstore.h"
#include "tests/support/descriptor.h"

namespace velm::store {
namespace {

// The names are the 256 pairs of lowercase hex digits, in the order of the
// byte they stand for, and each can be handed to a system call as it is.
TEST(LayoutTest, TextDirectoriesAreTheHexPairsInByteOrder) {
  const auto names = TextDirectories();
  std::set<std::string> distinct;
  for (std::size_t b = 0; b < names.size(); ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(names[b], fmt::format("{:02x}", b));
    EXPECT_EQ(names[b].data()[2], '\0');
    EXPECT_TRUE(IsTextDirectoryName(names[b]));
    distinct.emplace(names[b]);
  }
  EXPECT_EQ(distinct.size(), kTextDirectoryCount);
}

// A text is stored in the directory its hash names, so a guard that looks
// at TextDirectories() sees every stored text.
TEST(LayoutTest, EachTextLiesInTheDirectoryOfItsHash) {
  for (const std::string_view text : {"", "abc", "a text whose hash begins otherwise"}) {
    const content::Descriptor d = testsupport::Describe(text);
    const std::string path = BlobPath("/r", d);
    EXPECT_EQ(path.substr(0, 6), fmt::format("/r/{}/", TextDirectoryOf(d.Hash))) << path;
    EXPECT_EQ(TextDirectoryOf(d.Hash), TextDirectories()[d.Hash.Bytes[0]]);
  }
  frame::Id id;
  for (const auto& [first, name] :
       {std::pair{0x00, "00"}, {0x0a, "0a"}, {0xdb, "db"}, {0xff, "ff"}}) {
    id.Bytes[0] = static_cast<std::uint8_t>(first);
    EXPECT_EQ(TextDirectoryOf(id), name);
  }
}

TEST(LayoutTest, TextDirectoryNamesAreTwoHexDigitsInEitherCase) {
  struct Case {
    std::string_view Name;
    bool Is;
  } cases[] = {
      {"00", true},   {"db", true},  {"DB", true},  {"dB", true},
      {"Ff", true},   {"9a", true},  {"", false},   {"d", false},
      {"dbd", false}, {"g0", false}, {"0g", false}, {"..", false},
      {"d/", false},  {" d", false}, {"0x", false}, {std::string_view("d\0", 2), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTextDirectoryName(c.Name), c.Is) << "\"" << c.Name << "\"";
  }
}

}  // namespace
}  // namespace velm::store
