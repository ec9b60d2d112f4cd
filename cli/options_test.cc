// SPDX-License-Identifier: Apache-2.0
#include "cli/options.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "tests/support/fake_console.h"
#include "tests/support/status_testing.h"

namespace velm::cli {
namespace {

using ::testing::StrEq;
using testsupport::StatusIs;

// Spelled out in full and shared by the tests of failures, help and layout. It has to agree with
// the names, defaults and help texts in CommitOptions; only velm has a default that is not empty,
// so only its line shows one.
const char kCommitSummary[] =
    "Usage of commit:\n"
    "  -bundle string\n"
    "    \tthe JSON file exported by the page\n"
    "  -carrier string\n"
    "    \tcarrier directory\n"
    "  -content-root string\n"
    "    \twhere committed text is stored, outside the carrier\n"
    "  -velm string\n"
    "    \tpath to the velm binary (default \"velm\")\n";

// The options of the commit command, declared in an order other than the
// summary's so that the sorting shows.
struct CommitOptions {
  // Must stay the first member: members are initialized in the order they are declared, and each
  // reference below comes from a call on Set.
  OptionSet Set{"commit"};
  // Refers to the value held inside Set, so it shows the default first and whatever Parse stored
  // afterwards, with no second lookup.
  const std::string& Velm = Set.String("velm", "velm", "path to the velm binary");
  const std::string& Carrier = Set.String("carrier", "", "carrier directory");
  const std::string& ContentRoot =
      Set.String("content-root", "", "where committed text is stored, outside the carrier");
  const std::string& Bundle = Set.String("bundle", "", "the JSON file exported by the page");

  // Reads the references at the time of the call, so it has to be called after Parse to see the
  // parsed values.
  std::map<std::string, std::string> Values() const {
    return {
        {"bundle", Bundle}, {"carrier", Carrier}, {"content-root", ContentRoot}, {"velm", Velm}};
  }
};

struct Parsed {
  std::string Error;    // message, empty on success
  std::string Written;  // everything written to the error descriptor
  bool Help = false;    // the status is the help request
};

// Runs one Parse with a console of its own, so Written holds the output of that call alone. It
// also checks what holds for every case: an error has the code kInvalidArgument, and standard
// output stays empty.
Parsed ParseWith(OptionSet& set, const std::vector<std::string>& args) {
  testsupport::FakeConsole console;
  status::Status err = set.Parse(args, console);
  Parsed p;
  p.Error = !err.ok() ? err.message() : "";
  // Parse resets this at its start, so it tells about this call even when the set is used again.
  p.Help = set.HelpRequested();
  if (!err.ok()) {
    EXPECT_EQ(err.code(), status::Code::kInvalidArgument) << err.message();
  }
  p.Written = console.Err();
  EXPECT_EQ(console.Out(), "");
  return p;
}

// Starts from the defaults and lays the changes over them. A case names only what it expects to
// change, yet all four values are compared, so an option set by mistake fails too. A misspelled
// name would add a fifth entry that can never match.
std::map<std::string, std::string> With(std::map<std::string, std::string> changes) {
  std::map<std::string, std::string> v = {
      {"bundle", ""}, {"carrier", ""}, {"content-root", ""}, {"velm", "velm"}};
  for (auto& [k, val] : changes) v[k] = val;
  return v;
}

TEST(Options, ValuesFromArguments) {
  struct Case {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Want;
  };
  // Two cases worth tracing: "--carrier=a=b" is split at the first "=", giving carrier the value
  // "a=b". In "--carrier --bundle x --velm v" carrier takes "--bundle", then "x" ends the options,
  // so velm keeps its default.
  const Case cases[] = {
      {{}, With({})},
      {{"--carrier", "c", "--bundle", "b"}, With({{"carrier", "c"}, {"bundle", "b"}})},
      {{"-carrier", "c", "-content-root", "r"}, With({{"carrier", "c"}, {"content-root", "r"}})},
      {{"--carrier=c", "-bundle=b"}, With({{"carrier", "c"}, {"bundle", "b"}})},
      {{"--velm="}, With({{"velm", ""}})},
      {{"--carrier=a=b"}, With({{"carrier", "a=b"}})},
      {{"--carrier", "a=b"}, With({{"carrier", "a=b"}})},
      {{"--carrier", ""}, With({{"carrier", ""}})},
      // The next word is the value, whatever it looks like.
      {{"--carrier", "--bundle", "x", "--velm", "v"}, With({{"carrier", "--bundle"}})},
      {{"--carrier", "-"}, With({{"carrier", "-"}})},
      {{"--carrier", "--"}, With({{"carrier", "--"}})},
      {{"--carrier", "-h"}, With({{"carrier", "-h"}})},
      // The last value wins.
      {{"--carrier", "a", "-carrier=b", "--carrier", "c"}, With({{"carrier", "c"}})},
      // A word, a lone dash or the empty word ends the options and stays.
      {{"stray", "--carrier", "x"}, With({})},
      {{"-", "--carrier", "x"}, With({})},
      {{"", "--carrier", "x"}, With({})},
      {{"--carrier", "c", "x", "--nope"}, With({{"carrier", "c"}})},
      // "--" ends the options and is consumed.
      {{"--carrier", "c", "--", "--velm", "x"}, With({{"carrier", "c"}})},
      {{"--", "--nope"}, With({})},
  };
  for (const auto& c : cases) {
    // A new set for each case, since values stay in a set from one Parse to the next.
    CommitOptions o;
    Parsed p = ParseWith(o.Set, c.Args);
    std::string shown = ::testing::PrintToString(c.Args);
    EXPECT_EQ(p.Error, "") << shown;
    EXPECT_EQ(p.Written, "") << shown;
    EXPECT_EQ(o.Values(), c.Want) << shown;
  }
}

TEST(Options, FailuresPrintMessageThenSummary) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  // "---" loses two dashes and leaves "-", which cannot begin a name; "-a=b=c" is cut at the first
  // "=" and reported as "-a". Names must match in full, so "--car", "--Carrier" and "--carrier "
  // with its trailing space are all unknown, and "-help-me" is no request for help.
  const Case cases[] = {
      {{"---carrier", "x"}, "bad flag syntax: ---carrier"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--="}, "bad flag syntax: --="},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--car", "x"}, "flag provided but not defined: -car"},
      {{"--Carrier", "x"}, "flag provided but not defined: -Carrier"},
      {{"--carrier ", "x"}, "flag provided but not defined: -carrier "},
      {{"-a=b=c"}, "flag provided but not defined: -a"},
      {{"-help-me"}, "flag provided but not defined: -help-me"},
      {{"--carrier"}, "flag needs an argument: -carrier"},
      {{"--bundle", "b", "-velm"}, "flag needs an argument: -velm"},
      {{"--carrier", "c", "--nope", "--bundle", "b"}, "flag provided but not defined: -nope"},
  };
  for (const auto& c : cases) {
    CommitOptions o;
    Parsed p = ParseWith(o.Set, c.Args);
    std::string shown = ::testing::PrintToString(c.Args);
    EXPECT_EQ(p.Error, c.Message) << shown;
    EXPECT_FALSE(p.Help) << shown;
    // The message comes first, then the complete summary, the same whichever option was at fault.
    EXPECT_EQ(p.Written, c.Message + "\n" + kCommitSummary) << shown;
  }
}

TEST(Options, HelpPrintsSummaryAlone) {
  // A value after "=" makes no difference: "-h=" and "--help=1" are cut to "h" and "help" before
  // the name is looked up. In the last case carrier already has its value when "-h" stops the
  // parsing.
  const std::vector<std::string> cases[] = {
      {"-h"},
      {"--h"},
      {"-help"},
      {"--help"},
      {"--help=1"},
      {"-h="},
      {"--carrier", "c", "-h", "--bundle", "b"},
  };
  for (const auto& args : cases) {
    CommitOptions o;
    Parsed p = ParseWith(o.Set, args);
    std::string shown = ::testing::PrintToString(args);
    EXPECT_TRUE(p.Help) << shown;
    EXPECT_EQ(p.Error, "flag: help requested") << shown;
    // The message is returned as the error but not written, unlike in the other failures.
    EXPECT_EQ(p.Written, kCommitSummary) << shown;
  }
}

// Parse looks among the declared options first and treats "h" and "help" as requests only when
// that finds nothing, so declaring them turns both into options that take a value.
TEST(Options, DeclaredHelpNamesAreOrdinaryOptions) {
  OptionSet set("x");
  const std::string& h = set.String("h", "", "host");
  const std::string& help = set.String("help", "", "help text");
  Parsed p = ParseWith(set, {"-h", "a", "--help=b"});
  EXPECT_EQ(p.Error, "");
  EXPECT_EQ(h, "a");
  EXPECT_EQ(help, "b");

  // With no word after it, a declared help fails like any other option that lacks its value.
  p = ParseWith(set, {"--help"});
  EXPECT_EQ(p.Error, "flag needs an argument: -help");
}

TEST(Options, SummaryLayout) {
  CommitOptions commit;
  // velm is declared first in CommitOptions but printed last: the summary follows the names, not
  // the declarations.
  EXPECT_EQ(commit.Set.Summary(), kCommitSummary);

  OptionSet render("render");
  render.String("carrier", "", "carrier directory");
  render.String("content-root", "", "where committed text is stored");
  render.String("out", "forms.html", "HTML file to write");
  render.String("velm", "velm", "path to the velm binary");
  EXPECT_EQ(render.Summary(),
            "Usage of render:\n"
            "  -carrier string\n"
            "    \tcarrier directory\n"
            "  -content-root string\n"
            "    \twhere committed text is stored\n"
            "  -out string\n"
            "    \tHTML file to write (default \"forms.html\")\n"
            "  -velm string\n"
            "    \tpath to the velm binary (default \"velm\")\n");

  // With no options declared, only the heading is left.
  EXPECT_EQ(OptionSet("empty").Summary(), "Usage of empty:\n");

  // Byte order of names (capitals first, "content" before "content-root",
  // bytes above ASCII last); defaults quoted with escapes.
  OptionSet odd("odd");
  // This name begins with the byte 0xC3, above all of ASCII. It is declared first and must still
  // come last, which needs the bytes compared as unsigned.
  odd.String("\xc3\xa9t\xc3\xa9", "", "e");
  odd.String("content-root", "", "c2");
  // The quotes and the line feed in the default must come out escaped, or this option would take
  // more than its two lines.
  odd.String("content", "a \"b\"\n", "c1");
  odd.String("Zeta", "-", "z");
  EXPECT_EQ(odd.Summary(),
            "Usage of odd:\n"
            "  -Zeta string\n"
            "    \tz (default \"-\")\n"
            "  -content string\n"
            "    \tc1 (default \"a \\\"b\\\"\\n\")\n"
            "  -content-root string\n"
            "    \tc2\n"
            "  -\xc3\xa9t\xc3\xa9 string\n"
            "    \te\n");
}

// Parse does not look at whether its usage text could be written, so the error and the help flag
// must be the same as on a working console.
TEST(Options, UnwritableErrorOutputStillFails) {
  CommitOptions o;
  testsupport::FakeConsole full;
  full.FailErr(ENOSPC);
  EXPECT_THAT(o.Set.Parse({"--carrier"}, full),
              StatusIs(status::Code::kInvalidArgument, StrEq("flag needs an argument: -carrier")));
  EXPECT_THAT(o.Set.Parse({"-h"}, full),
              StatusIs(status::Code::kInvalidArgument, StrEq("flag: help requested")));
  EXPECT_TRUE(o.Set.HelpRequested());
}

// A second declaration finds the entry of the same name and overwrites its value, default and help
// text, so the summary lists the option once, with nothing left of the first.
TEST(Options, RedeclaringReplaces) {
  OptionSet set("x");
  set.String("out", "a", "first");
  const std::string& out = set.String("out", "b", "second");
  EXPECT_EQ(out, "b");
  EXPECT_EQ(set.Summary(), "Usage of x:\n  -out string\n    \tsecond (default \"b\")\n");
}

}  // namespace
}  // namespace velm::cli
