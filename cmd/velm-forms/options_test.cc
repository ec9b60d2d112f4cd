/*
 * Pins down how an OptionSet parses its arguments, what it reports when parsing fails and how it
 * lays out its summary. The table tests build a fresh CommitOptions for each case, so that a value
 * set by one cannot leak into the next. parseWith runs Parse against a pipe and gathers the error
 * and the written text into a Parsed. Option values are read through references that String
 * returned before parsing and that show what Parse stored.
 */
#include "cmd/velm-forms/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/velm-forms/fileio.h"

namespace cli {
namespace {

// Only velm shows a default here, because the other three default to the empty string, which the
// summary leaves out.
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
  // Must stay the first member: members are initialized in declaration order, and the references
  // below call String on it.
  OptionSet set{"commit"};
  const std::string& velm = set.String("velm", "velm", "path to the velm binary");
  const std::string& carrier = set.String("carrier", "", "carrier directory");
  const std::string& content_root =
      set.String("content-root", "", "where committed text is stored, outside the carrier");
  const std::string& bundle = set.String("bundle", "", "the JSON file exported by the page");

  // The keys must match those in with(), because the tests compare the two maps whole. An option
  // that changed unasked therefore fails a case too.
  std::map<std::string, std::string> values() const {
    return {{"bundle", bundle}, {"carrier", carrier}, {"content-root", content_root},
            {"velm", velm}};
  }
};

struct Parsed {
  std::string error;    // message, empty on success
  std::string written;  // everything written to the error descriptor
  bool help = false;    // the error is ErrHelp itself
};

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  // read returns 0 only when the pipe is empty and its write ends are all closed. A failed read
  // ends the loop as well, keeping what came before it.
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Nothing drains the pipe while Parse runs, so its output has to fit in the pipe's buffer or the
// write would block for good. A message and a summary are a few hundred bytes, far below that.
Parsed parseWith(OptionSet& set, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
  UniqueFd reader(fds[0]), writer(fds[1]);
  errors::Error err = set.Parse(args, writer.get());
  // Without closing the write end first, readAll would wait forever for an end of file that this
  // process itself holds back.
  writer.reset();
  Parsed p;
  p.error = err ? err.message() : "";
  p.help = errors::Is(err, ErrHelp);
  p.written = readAll(reader.get());
  return p;
}

// Starts from the defaults and overwrites the named entries, so a case lists only what differs:
// with({{"velm", ""}}) expects four empty values.
std::map<std::string, std::string> with(std::map<std::string, std::string> changes) {
  std::map<std::string, std::string> v = {
      {"bundle", ""}, {"carrier", ""}, {"content-root", ""}, {"velm", "velm"}};
  for (auto& [k, val] : changes) v[k] = val;
  return v;
}

TEST(Options, ValuesFromArguments) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> want;
  };
  // A value begins after the first '=', so "--carrier=a=b" gives "a=b". In the case with
  // "--bundle" as a value, carrier takes that word, "x" then ends the options, and velm keeps its
  // default although "--velm v" follows.
  const Case cases[] = {
      {{}, with({})},
      {{"--carrier", "c", "--bundle", "b"}, with({{"carrier", "c"}, {"bundle", "b"}})},
      {{"-carrier", "c", "-content-root", "r"}, with({{"carrier", "c"}, {"content-root", "r"}})},
      {{"--carrier=c", "-bundle=b"}, with({{"carrier", "c"}, {"bundle", "b"}})},
      {{"--velm="}, with({{"velm", ""}})},
      {{"--carrier=a=b"}, with({{"carrier", "a=b"}})},
      {{"--carrier", "a=b"}, with({{"carrier", "a=b"}})},
      {{"--carrier", ""}, with({{"carrier", ""}})},
      // The next word is the value, whatever it looks like.
      {{"--carrier", "--bundle", "x", "--velm", "v"}, with({{"carrier", "--bundle"}})},
      {{"--carrier", "-"}, with({{"carrier", "-"}})},
      {{"--carrier", "--"}, with({{"carrier", "--"}})},
      {{"--carrier", "-h"}, with({{"carrier", "-h"}})},
      // The last value wins.
      {{"--carrier", "a", "-carrier=b", "--carrier", "c"}, with({{"carrier", "c"}})},
      // A word, a lone dash or the empty word ends the options and stays.
      {{"stray", "--carrier", "x"}, with({})},
      {{"-", "--carrier", "x"}, with({})},
      {{"", "--carrier", "x"}, with({})},
      {{"--carrier", "c", "x", "--nope"}, with({{"carrier", "c"}})},
      // "--" ends the options and is consumed.
      {{"--carrier", "c", "--", "--velm", "x"}, with({{"carrier", "c"}})},
      {{"--", "--nope"}, with({})},
  };
  for (const auto& c : cases) {
    CommitOptions o;
    Parsed p = parseWith(o.set, c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.error, "") << shown;
    EXPECT_EQ(p.written, "") << shown;
    EXPECT_EQ(o.values(), c.want) << shown;
  }
}

TEST(Options, FailuresPrintMessageThenSummary) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A third dash, or '=' straight after the dashes, is bad syntax, and the message repeats the
  // word as typed. The other messages give the bare name behind one dash with the value cut off:
  // "-a=b=c" is reported as "-a". Names must match exactly, so a prefix, another case or a
  // trailing space makes an unknown option.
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
    Parsed p = parseWith(o.set, c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(p.error, c.message) << shown;
    EXPECT_FALSE(p.help) << shown;
    EXPECT_EQ(p.written, c.message + "\n" + kCommitSummary) << shown;
  }
}

TEST(Options, HelpPrintsSummaryAlone) {
  // A value attached to the help option is ignored, and valid options before it do not prevent the
  // help. Only the exact names count: "-help-me" is among the failures above.
  const std::vector<std::string> cases[] = {
      {"-h"}, {"--h"}, {"-help"}, {"--help"}, {"--help=1"}, {"-h="},
      {"--carrier", "c", "-h", "--bundle", "b"},
  };
  for (const auto& args : cases) {
    CommitOptions o;
    Parsed p = parseWith(o.set, args);
    std::string shown = ::testing::PrintToString(args);
    EXPECT_TRUE(p.help) << shown;
    // The error carries this message, but it is not written, unlike the message of any case in the
    // failure table.
    EXPECT_EQ(p.error, "flag: help requested") << shown;
    EXPECT_EQ(p.written, kCommitSummary) << shown;
  }
}

TEST(Options, DeclaredHelpNamesAreOrdinaryOptions) {
  OptionSet set("x");
  const std::string& h = set.String("h", "", "host");
  const std::string& help = set.String("help", "", "help text");
  Parsed p = parseWith(set, {"-h", "a", "--help=b"});
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(h, "a");
  EXPECT_EQ(help, "b");

  // The same set is parsed a second time. A declared help option without a value now fails like an
  // ordinary one instead of asking for the summary.
  p = parseWith(set, {"--help"});
  EXPECT_EQ(p.error, "flag needs an argument: -help");
}

TEST(Options, SummaryLayout) {
  CommitOptions commit;
  EXPECT_EQ(commit.set.Summary(), kCommitSummary);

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

  // A set without options still prints its heading line.
  EXPECT_EQ(OptionSet("empty").Summary(), "Usage of empty:\n");

  // Byte order of names (capitals first, "content" before "content-root",
  // bytes above ASCII last); defaults quoted with escapes.
  OptionSet odd("odd");
  // Declared first but expected last: its first byte, 0xc3, must compare as unsigned, after 'Z'
  // (0x5a) and 'c' (0x63). As a signed char it would be negative and sort to the front.
  odd.String("\xc3\xa9t\xc3\xa9", "", "e");
  odd.String("content-root", "", "c2");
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

TEST(Options, UnwritableErrorOutputStillFails) {
  CommitOptions o;
  // On Linux each write to /dev/full fails with ENOSPC, so this shows that a lost message does not
  // replace the parse error or turn it into success.
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  errors::Error err = o.set.Parse({"--carrier"}, full.get());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "flag needs an argument: -carrier");
  EXPECT_TRUE(errors::Is(o.set.Parse({"-h"}, full.get()), ErrHelp));
}

TEST(Options, RedeclaringReplaces) {
  OptionSet set("x");
  set.String("out", "a", "first");
  // The second declaration takes over default and description alike, and the summary lists the
  // name once.
  const std::string& out = set.String("out", "b", "second");
  EXPECT_EQ(out, "b");
  EXPECT_EQ(set.Summary(), "Usage of x:\n  -out string\n    \tsecond (default \"b\")\n");
}

}  // namespace
}  // namespace cli
