// SPDX-License-Identifier: Apache-2.0
#include "ledger/linesplitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velm::ledger {
namespace {

// The lines of stream fed in chunks of size n (the whole stream when 0).
std::vector<std::string> Split(std::string_view stream, std::size_t n) {
  std::vector<std::string> lines;
  LineSplitter splitter([&lines](std::string_view run) {
    ForEachLine(run, [&lines](std::string_view line) { lines.emplace_back(line); });
  });
  if (n == 0) n = stream.size() + 1;
  for (std::size_t at = 0; at < stream.size(); at += n) splitter.Feed(stream.substr(at, n));
  splitter.Finish();
  return lines;
}

TEST(LineSplitter, SplitsAtEveryLineFeed) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* Name;
    std::string Stream;
    Lines Want;
  };
  const Case cases[] = {
      {"nothing", "", {}},
      {"one line", "a\n", {"a"}},
      {"last line without a line feed", "a\nb", {"a", "b"}},
      {"only a last line", "abc", {"abc"}},
      {"empty lines kept", "\n\na\n\n", {"", "", "a", ""}},
      {"carriage returns belong to the line", "a\r\nb\r\n", {"a\r", "b\r"}},
      {"NUL bytes are ordinary",
       std::string("a\0b\n\0", 5),
       {std::string("a\0b", 3), std::string(1, '\0')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (std::size_t n : {0, 1, 2, 3}) EXPECT_EQ(Split(c.Stream, n), c.Want) << "chunks of " << n;
  }
}

// A line of several megabytes, fed in small chunks or whole, arrives whole,
// and the lines around it are unaffected.
TEST(LineSplitter, LinesLongerThanTheBuffer) {
  const std::string big(3 * LineSplitter::kKeptCapacity * 4 + 17, 'x');
  const std::string stream = "before\n" + big + "\nafter\n" + big;
  const std::vector<std::string> want = {"before", big, "after", big};
  for (std::size_t n : {std::size_t{0}, std::size_t{1000}, LineSplitter::kKeptCapacity,
                        LineSplitter::kKeptCapacity + 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Split(stream, n), want);
  }
}

}  // namespace
}  // namespace velm::ledger
