// SPDX-License-Identifier: Apache-2.0
//
// Helpers shared by the commit, render and full-cycle tests: a scratch
// workspace with a carrier, a content root and the stand-in ledger tool.
#ifndef VELM_TESTS_E2E_LEDGER_H_
#define VELM_TESTS_E2E_LEDGER_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/logrow.h"
#include "tests/e2e/harness.h"
#include "tests/support/committed_state.h"
#include "tests/support/page_bundle.h"

namespace velm::e2e {

inline constexpr const char* kPassphrase = "e2e-secret-7f3a9c";

// A committed form as a rendered page should hold it.
using ShownForm = testsupport::StateEntry;

// The committed-state document a page should hold for these forms, written
// by the tests' own writer.
std::string ExpectedState(const std::map<std::string, ShownForm>& forms);

// One row of the ledger's log, with its own copies of the members.
struct LoggedRow {
  std::string Id;
  std::string Address;
  std::string Verb;
  std::string Payload;
};

// One scratch directory with the usual places in it.
struct Workspace {
  TempDir Dir;
  std::string Carrier = Dir / "carrier";
  std::string Root = Dir / "root";
  std::string Bundle = Dir / "velm-commit.json";
  std::string Out = Dir / "forms.html";

  // When not empty, commit and render run through e2e-launch with these
  // words before "--" (such as "ignore-sigchld" or "close-2").
  std::vector<std::string> Launch;

  Workspace();  // sets VELM_PASSPHRASE for the stand-in

  // velm-forms commit with the workspace's places and the stand-in tool.
  CmdResult Commit(std::vector<std::string> extra = {}) const;
  // velm-forms render with the workspace's places and the stand-in tool.
  CmdResult Render(std::vector<std::string> extra = {}) const;
  // Records an event directly through the stand-in tool; returns its id.
  std::string Record(std::string_view address, std::string_view verb,
                     std::string_view payload) const;
  // The stand-in's log, decoded.
  std::vector<LoggedRow> Log() const;

 private:
  CmdResult Run(const std::vector<std::string>& args) const;
};

// A form of a bundle, and the bundle as the page exports it.
using Form = testsupport::BundleForm;
using testsupport::PageBundle;

// The committed-state document inside a rendered page, found by the block's
// opening tag.
std::string CommittedState(std::string_view page);

}  // namespace velm::e2e

#endif  // VELM_TESTS_E2E_LEDGER_H_
