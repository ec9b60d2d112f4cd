// SPDX-License-Identifier: Apache-2.0
//
// The stand-in ledger tool, driven as velm-forms drives it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "base/fileio.h"
#include "coding/base64.h"
#include "ledger/logrow.h"
#include "tests/support/run.h"
#include "tests/support/scratch.h"
#include "tests/support/status_testing.h"

namespace {

// SetUp exports this value for each test. The "wrong" case in the Passphrase test differs from it
// in the last letter alone.
constexpr const char* kPassphrase = "standin-test-passphrase";

using velm::testsupport::RunResult;

// Runs the real binary, with input as its standard input when given. The passphrase is not an
// argument: the tool reads it from the environment, which the tests change with setenv and
// unsetenv.
RunResult Standin(const std::vector<std::string>& args,
                  std::optional<std::string_view> input = std::nullopt) {
  return velm::testsupport::RunProgram(VELM_STANDIN_BIN, args, input);
}

// The id the stand-in documents: SHA-256 over the previous id's bytes, the
// address, the verb and the payload, each after its 8-byte big-endian length.
std::string ExpectedId(const std::string& prev_hex, std::string_view address, std::string_view verb,
                       std::string_view payload) {
  // Computes the id without calling EventId: it builds the whole hash input as one string and
  // digests it in one call. A slip in the tool's own hashing therefore shows up as a mismatch.
  std::string prev;
  for (std::size_t i = 0; i < prev_hex.size(); i += 2) {
    prev.push_back(static_cast<char>(std::stoi(prev_hex.substr(i, 2), nullptr, 16)));
  }
  std::string input;
  for (std::string_view part : {std::string_view(prev), address, verb, payload}) {
    // Going from shift 56 down to 0 puts the highest byte first; a size of 300 ends in 01 2c.
    for (int shift = 56; shift >= 0; shift -= 8) {
      input.push_back(static_cast<char>((part.size() >> shift) & 0xff));
    }
    input.append(part);
  }
  unsigned char digest[32];
  EVP_Digest(input.data(), input.size(), digest, nullptr, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

class StandinTest : public ::testing::Test {
 protected:
  // The last argument overwrites a value already in the environment, so a passphrase set by the
  // caller can't leak into the tests. TearDown also covers tests that change the variable midway.
  void SetUp() override { ::setenv("VELM_PASSPHRASE", kPassphrase, 1); }
  void TearDown() override { ::unsetenv("VELM_PASSPHRASE"); }

  // The payload goes through standard input ("-"), so it may hold bytes that a command-line
  // argument can't, such as NUL.
  RunResult Write(std::string_view address, std::string_view verb, std::string_view payload) {
    return Standin({"write", carrier_, "--address", std::string(address), "--verb",
                    std::string(verb), "--payload-file", "-"},
                   payload);
  }
  std::string Events() { return velm::testsupport::ReadFile(carrier_ + "/events"); }

  // Members are initialised in declaration order and each path is built from the one before, so
  // these three must keep their order. carrier_ is just a name here: no directory is made, and the
  // tests for a missing carrier rely on that.
  velm::testsupport::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  const std::string carrier_ = dir_ + "/carrier";
};

struct Event {
  std::string Address, Verb, Payload;
};

TEST_F(StandinTest, WriteLogRoundTripAndChain) {
  // All 256 byte values, so the payload holds NUL, line breaks and bytes that are not valid UTF-8.
  std::string every_byte;
  for (int i = 0; i < 256; i++) every_byte.push_back(static_cast<char>(i));
  // The second address mixes quote, backslash, control characters and multi-byte text to exercise
  // the JSON escapes, and its payload is empty. The 100000-byte payload is longer than the 49152
  // bytes Base64 encodes at a time, so its chunks must join without padding in between.
  const std::vector<Event> written = {
      {"forms/business-plan", "content.put", every_byte},
      {"forms/quote\"back\\slash\nline\ttab\x01\x7f/ünï/日本", "content.delete", ""},
      {"forms/business-plan", "content.put", every_byte},  // same event again
      {"other/place", "verb with \"quotes\"", std::string(100000, '\0')},
  };
  std::vector<std::string> ids;
  for (const Event& e : written) {
    RunResult r = Write(e.Address, e.Verb, e.Payload);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    ASSERT_TRUE(std::regex_match(r.Out, std::regex("[0-9a-f]{64}\n"))) << r.Out;
    ids.push_back(r.Out.substr(0, 64));
  }

  RunResult log = Standin({"log", carrier_, "--json"});
  ASSERT_EQ(log.Status, 0) << log.Err;
  EXPECT_EQ(log.Out, Events()) << "the log is the events file as stored";

  velm::ledger::LogRowDecoder decoder;
  std::string_view rest = log.Out;
  std::string prev;
  // prev starts empty and then takes each row's id, so a lost, swapped or altered event fails at
  // its own row. Rows are matched to written by position, which also checks oldest-first order.
  for (std::size_t i = 0; i < written.size(); i++) {
    SCOPED_TRACE(i);
    std::size_t nl = rest.find('\n');
    // Must stop the test here: with nl at npos, nl + 1 would wrap to 0 and rest would not advance.
    ASSERT_NE(nl, std::string_view::npos);
    std::string line(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
    velm::ledger::LogRow row;
    ASSERT_TRUE(decoder.Decode(line, row)) << line;
    EXPECT_EQ(row.Id, ids[i]);
    EXPECT_EQ(row.Id, ExpectedId(prev, written[i].Address, written[i].Verb, written[i].Payload));
    EXPECT_EQ(row.Address, written[i].Address);
    EXPECT_EQ(row.Verb, written[i].Verb);
    std::string payload;
    ASSERT_TRUE(velm::coding::DecodeBase64(row.Payload, payload));
    // Comparing inside EXPECT_TRUE keeps a failure from printing up to 100000 payload bytes.
    EXPECT_TRUE(payload == written[i].Payload);
    // The time comes from the clock, so only its shape is checked; the "$" also pins it as the
    // last member of the line.
    EXPECT_TRUE(
        std::regex_search(line, std::regex(R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}$)")))
        << line;
    prev = std::string(row.Id);
  }
  EXPECT_EQ(rest, "");
  EXPECT_NE(ids[0], ids[2]) << "the same event later in the chain has its own id";

  // The passphrase is kept only as a verifier, and only its owner can read it.
  ASSERT_OK_AND_ASSIGN(auto verifier, velm::base::ReadFile(carrier_ + "/verifier"));
  // The salt is 32 hex digits (16 bytes) and the key 64 (32 bytes). The iteration count may vary
  // but can't be zero or start with one.
  EXPECT_TRUE(std::regex_match(verifier,
                               std::regex("pbkdf2-sha256 [1-9][0-9]* [0-9a-f]{32} [0-9a-f]{64}\n")))
      << verifier;
  EXPECT_EQ(verifier.find(kPassphrase), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(carrier_.c_str(), &st), 0);
  // The mask 07777 drops the file type and keeps the set-id and sticky bits along with the
  // permissions, so an extra bit would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const char* name : {"/verifier", "/events"}) {
    ASSERT_EQ(::stat((carrier_ + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

TEST_F(StandinTest, PayloadFromFile) {
  std::string path = dir_ + "/payload";
  {
    // The enclosing block ends fd's life before the tool opens the same file.
    velm::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // The length 3 is given because a string made from the bare literal would end at the NUL and
    // hold just "a".
    ASSERT_EQ(velm::base::WriteAll(fd.Get(), std::string("a\0b", 3)), 0);
  }
  RunResult r =
      Standin({"write", carrier_, "--address", "a", "--verb", "v", "--payload-file", path});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The carrier is new, so the previous id is empty and the hash starts with eight zero bytes.
  EXPECT_EQ(r.Out, ExpectedId("", "a", "v", std::string("a\0b", 3)) + "\n");

  // The payload is read before the carrier is opened, so this failure comes from the file and
  // exits 1 rather than 2: the command line itself is well formed.
  r = Standin(
      {"write", carrier_, "--address", "a", "--verb", "v", "--payload-file", dir_ + "/nope"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "velm-standin: open " + dir_ + "/nope: No such file or directory\n");
}

TEST_F(StandinTest, Passphrase) {
  // This write creates the carrier and its verifier, which the "wrong" case is then checked
  // against.
  ASSERT_EQ(Write("forms/a", "content.put", "x").Status, 0);
  const std::string before = Events();
  struct Case {
    const char* Name;
    // nullopt removes the variable, while "" sets it to nothing; the tool reports both as not set.
    std::optional<std::string> Passphrase;
    std::string Err;
  };
  const Case cases[] = {
      {"wrong", "standin-test-passphrasE", "velm-standin: wrong passphrase\n"},
      {"unset", std::nullopt, "velm-standin: VELM_PASSPHRASE is not set\n"},
      {"empty", "", "velm-standin: VELM_PASSPHRASE is not set\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Passphrase) {
      ::setenv("VELM_PASSPHRASE", c.Passphrase->c_str(), 1);
    } else {
      ::unsetenv("VELM_PASSPHRASE");
    }
    // Both commands run while the list is built, the write before the log, and each must fail with
    // the same message.
    for (const RunResult& r :
         {Write("forms/a", "content.put", "y"), Standin({"log", carrier_, "--json"})}) {
      EXPECT_EQ(r.Status, 1);
      EXPECT_EQ(r.Err, c.Err);
      EXPECT_EQ(r.Out, "");
    }
    // A new carrier needs a passphrase too.
    RunResult fresh = Standin(
        {"write", dir_ + "/new", "--address", "a", "--verb", "v", "--payload-file", "-"}, "x");
    // A passphrase is wrong only against an existing verifier, so a new carrier accepts "wrong" as
    // its own. That carrier must be removed again, or the later cases would find it and fail their
    // check that nothing was created.
    if (c.Passphrase && !c.Passphrase->empty()) {
      EXPECT_EQ(fresh.Status, 0);
      std::filesystem::remove_all(dir_ + "/new");
    } else {
      EXPECT_EQ(fresh.Status, 1);
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/new"));
    }
  }
  // The refused writes left the log byte for byte as it was.
  EXPECT_EQ(Events(), before);
}

// An append cut short leaves a last line without "\n": log leaves it out and
// the next write replaces it, chaining from the last whole event.
TEST_F(StandinTest, TornTail) {
  RunResult first = Write("forms/a", "content.put", "one");
  ASSERT_EQ(first.Status, 0);
  const std::string whole = Events();
  {
    // O_APPEND places the fragment straight after the whole event, with no "\n", as a cut-off
    // append would leave it.
    velm::base::UniqueFd fd(
        ::open((carrier_ + "/events").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_EQ(velm::base::WriteAll(fd.Get(), R"({"id":"0123456789abcdef","address":"forms/b")"), 0);
  }
  RunResult log = Standin({"log", carrier_, "--json"});
  ASSERT_EQ(log.Status, 0) << log.Err;
  EXPECT_EQ(log.Out, whole);

  RunResult second = Write("forms/b", "content.put", "two");
  ASSERT_EQ(second.Status, 0) << second.Err;
  // The expected id chains from the first event, not from the id inside the fragment.
  EXPECT_EQ(second.Out,
            ExpectedId(first.Out.substr(0, 64), "forms/b", "content.put", "two") + "\n");
  std::string after = Events();
  // The first event's bytes must survive the repair, and two "\n" with one at the very end make
  // exactly two complete lines.
  EXPECT_EQ(after.substr(0, whole.size()), whole);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
  EXPECT_EQ(after.back(), '\n');
}

// Writers running at once each append a whole event to one unbroken chain.
TEST_F(StandinTest, ConcurrentWritersKeepOneChain) {
  ASSERT_EQ(Write("forms/a", "content.put", "first").Status, 0);  // creates the carrier
  // With sh -c, the arguments after the script become $0 (the tool) and $1 (the carrier), so
  // neither path is pasted into the script text. Sixteen writers start in the background, and the
  // final wait keeps the shell alive until they finish, so the log read below sees their events.
  std::string script =
      "i=0; while [ $i -lt 16 ]; do\n"
      "  printf 'payload %s' $i | \"$0\" write \"$1\" --address forms/$i --verb content.put "
      "--payload-file - >/dev/null &\n"
      "  i=$((i+1))\n"
      "done; wait\n";
  RunResult sh =
      velm::testsupport::RunProgram("/bin/sh", {"-c", script, VELM_STANDIN_BIN, carrier_});
  // A plain wait returns 0 even if a writer failed, so this checks the script alone; a lost write
  // shows in the row count at the end.
  ASSERT_EQ(sh.Status, 0) << sh.Err;

  RunResult log = Standin({"log", carrier_, "--json"});
  ASSERT_EQ(log.Status, 0);
  velm::ledger::LogRowDecoder decoder;
  std::string prev;
  std::size_t rows = 0, pos = 0;
  while (pos < log.Out.size()) {
    std::size_t nl = log.Out.find('\n', pos);
    velm::ledger::LogRow row;
    ASSERT_TRUE(decoder.Decode(std::string_view(log.Out).substr(pos, nl - pos), row));
    std::string payload;
    ASSERT_TRUE(velm::coding::DecodeBase64(row.Payload, payload));
    // The writers' order is unpredictable, so address, verb and payload come from the row itself.
    // Two writers that chained from the same previous event would make the second one's id fail
    // here.
    EXPECT_EQ(row.Id, ExpectedId(prev, row.Address, row.Verb, payload));
    prev = std::string(row.Id);
    rows++;
    pos = nl + 1;
  }
  // The first write plus the sixteen from the script.
  EXPECT_EQ(rows, 17u);
}

TEST_F(StandinTest, BadCommandLines) {
  // Covers a missing or unknown command, a missing or empty carrier, and options that are absent,
  // repeated, unexpected or without a value. In the last two, 0xff can't occur in UTF-8, and ED A0
  // 80 encodes the surrogate U+D800.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"read", carrier_},
      {"write"},
      {"log", "", "--json"},
      {"log", carrier_},
      {"log", carrier_, "--json", "--json"},
      {"log", carrier_, "--json", "extra"},
      {"write", carrier_, "--address", "a", "--verb", "v"},
      {"write", carrier_, "--address", "a", "--verb", "v", "--payload-file"},
      {"write", carrier_, "--address", "a", "--address", "b", "--verb", "v", "--payload-file", "-"},
      {"write", carrier_, "--address", "bad\xff", "--verb", "v", "--payload-file", "-"},
      {"write", carrier_, "--address", "a", "--verb", "\xed\xa0\x80", "--payload-file", "-"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    RunResult r = Standin(args, "x");
    EXPECT_EQ(r.Status, 2);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.Err.rfind("velm-standin: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find("\nusage: velm-standin write CARRIER"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
  // These command lines are refused before a carrier is opened, so not even the valid-looking
  // writes leave a directory behind.
  EXPECT_FALSE(std::filesystem::exists(carrier_));
}

// A carrier directory never written to has an empty log; a missing one is
// no ledger at all, as a mistyped carrier must not read as an empty one.
// Reading creates nothing in either case.
TEST_F(StandinTest, LogOfUnwrittenOrMissingCarrier) {
  RunResult missing = Standin({"log", carrier_, "--json"});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_EQ(missing.Err, "velm-standin: no ledger at " + carrier_ + "\n");
  EXPECT_EQ(missing.Out, "");
  EXPECT_FALSE(std::filesystem::exists(carrier_));

  // Makes the carrier by hand, with no lock, verifier or events in it, to tell an empty ledger
  // from a missing one.
  ASSERT_EQ(::mkdir(carrier_.c_str(), 0700), 0);
  RunResult empty = Standin({"log", carrier_, "--json"});
  EXPECT_EQ(empty.Status, 0) << empty.Err;
  EXPECT_EQ(empty.Out, "");
  // Reading must not leave a lock file or a verifier behind.
  EXPECT_TRUE(std::filesystem::is_empty(carrier_));

  ::unsetenv("VELM_PASSPHRASE");
  // The passphrase is required even when there is nothing to print, as the tool looks for it
  // before opening the carrier.
  EXPECT_EQ(Standin({"log", carrier_, "--json"}).Err, "velm-standin: VELM_PASSPHRASE is not set\n");
}

// A new carrier's verifier is put in place without replacing what stands at
// its name; what does is read and checked as any verifier. A link there that
// leads nowhere is that read's error, and stays as it was: nothing is made
// through it, and no temporary file is left.
TEST_F(StandinTest, AVerifierNameTakenByADanglingLinkIsReadNotReplaced) {
  ASSERT_EQ(::mkdir(carrier_.c_str(), 0700), 0);
  const std::string target = dir_ + "/elsewhere";
  // The target does not exist, so the name "verifier" is taken although opening it fails.
  ASSERT_EQ(::symlink(target.c_str(), (carrier_ + "/verifier").c_str()), 0);
  RunResult r = Write("forms/a", "content.put", "x");
  EXPECT_EQ(r.Status, 1);
  // The error names the link's path, not its target, and the exit status is that of a failure
  // rather than of bad usage.
  EXPECT_EQ(r.Err, "velm-standin: open " + carrier_ + "/verifier: No such file or directory\n");
  EXPECT_EQ(r.Out, "");
  EXPECT_TRUE(std::filesystem::is_symlink(carrier_ + "/verifier"));
  // symlink_status doesn't follow links, so whatever might have been created at the target's name
  // would be noticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(carrier_)) {
    names.insert(entry.path().filename());
  }
  // The lock file is the one thing the failed write added: no events file and no leftover
  // temporary name. A set makes the comparison independent of directory order.
  EXPECT_EQ(names, (std::set<std::string>{"lock", "verifier"}));
}

}  // namespace
