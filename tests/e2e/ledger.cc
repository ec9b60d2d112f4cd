// SPDX-License-Identifier: Apache-2.0
#include "tests/e2e/ledger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace velm::e2e {

// Sets the variable for the whole test process, replacing any earlier value, so programs started
// afterwards inherit it. Nothing here puts the old value back.
Workspace::Workspace() { ::setenv("VELM_PASSPHRASE", kPassphrase, 1); }

CmdResult Workspace::Run(const std::vector<std::string>& args) const {
  // With Launch {"close-2"} and args {"render"}, the launcher is given close-2, --, the velm-forms
  // binary, render. It refuses to start anything without the "--".
  if (Launch.empty()) return RunForms(args);
  std::vector<std::string> words = Launch;
  words.push_back("--");
  words.push_back(FormsBin());
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram(kLaunchBin, words);
}

CmdResult Workspace::Commit(std::vector<std::string> extra) const {
  std::vector<std::string> args = {"commit",   "--carrier", Carrier,  "--content-root", Root,
                                   "--bundle", Bundle,      "--velm", StandinBin()};
  // The extra words follow the defaults, so a test that repeats --velm or --out counts on the last
  // one given taking effect.
  args.insert(args.end(), extra.begin(), extra.end());
  return Run(args);
}

CmdResult Workspace::Render(std::vector<std::string> extra) const {
  std::vector<std::string> args = {"render", "--carrier", Carrier,  "--content-root", Root,
                                   "--out",  Out,         "--velm", StandinBin()};
  args.insert(args.end(), extra.begin(), extra.end());
  return Run(args);
}

std::string Workspace::Record(std::string_view address, std::string_view verb,
                              std::string_view payload) const {
  CmdResult r = RunProgram(StandinBin(),
                           {"write", Carrier, "--address", std::string(address), "--verb",
                            std::string(verb), "--payload-file", "-"},
                           payload);
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The id is the first line of the output; without a newline, find gives npos and the whole
  // output is returned.
  return r.Out.substr(0, r.Out.find('\n'));
}

std::string ExpectedState(const std::map<std::string, ShownForm>& forms) {
  return testsupport::StateDocument(forms);
}

std::vector<LoggedRow> Workspace::Log() const {
  CmdResult r = RunProgram(StandinBin(), {"log", Carrier, "--json"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::vector<LoggedRow> rows;
  ledger::LogRowDecoder decoder;
  std::string_view rest = r.Out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline leaves nl at npos; the rest is then dropped whole, since npos
    // + 1 would wrap to 0 and the loop would not end.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty()) continue;
    ledger::LogRow row;
    // A line that cannot be decoded fails the test but still adds a row, so row counts match the
    // non-empty lines.
    EXPECT_TRUE(decoder.Decode(line, row)) << line;
    rows.push_back({std::string(row.Id), std::string(row.Address), std::string(row.Verb),
                    std::string(row.Payload)});
  }
  return rows;
}

std::string CommittedState(std::string_view page) {
  const std::optional<std::string_view> state = testsupport::StateBlock(page);
  // A gtest ASSERT cannot be used in a function that returns a value, so a missing block is
  // recorded as a failure and the caller goes on with an empty string.
  EXPECT_TRUE(state) << "the page has no committed-state block";
  return std::string(state.value_or(""));
}

}  // namespace velm::e2e
