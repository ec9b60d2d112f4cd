// Helpers shared by the commit, render and full-cycle tests: a scratch
// workspace with a carrier, a content root and the stand-in ledger tool.
#ifndef VELM_TESTS_E2E_LEDGER_H_
#define VELM_TESTS_E2E_LEDGER_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/velm-forms/logrow.h"
#include "tests/e2e/harness.h"

namespace e2e {

inline constexpr const char* kPassphrase = "e2e-secret-7f3a9c";

// A committed form as a rendered page should hold it.
struct shownForm {
  std::string event;  // short event id
  std::string hash;   // short hash
  std::uint64_t size = 0;
  std::string text;
  std::string type;
};

// The committed-state document a page should hold for these forms.
std::string expectedState(const std::map<std::string, shownForm>& forms);

// One row of the ledger's log, with its own copies of the members.
struct loggedRow {
  std::string ID;
  std::string Address;
  std::string Verb;
  std::string Payload;
};

// One scratch directory with the usual places in it.
struct workspace {
  TempDir dir;
  std::string carrier = dir / "carrier";
  std::string root = dir / "root";
  std::string bundle = dir / "velm-commit.json";
  std::string out = dir / "forms.html";

  workspace();  // sets VELM_PASSPHRASE for the stand-in

  // velm-forms commit with the workspace's places and the stand-in tool.
  cmdResult commit(std::vector<std::string> extra = {}) const;
  // velm-forms render with the workspace's places and the stand-in tool.
  cmdResult render(std::vector<std::string> extra = {}) const;
  // Records an event directly through the stand-in tool; returns its id.
  std::string record(std::string_view address, std::string_view verb, std::string_view payload) const;
  // The stand-in's log, decoded.
  std::vector<loggedRow> log() const;
};

// A bundle as the page exports it: JSON.stringify(bundle, null, 1).
struct form {
  std::string id, title, type, text;
};
std::string pageBundle(const std::vector<form>& forms);

// The committed-state document inside a rendered page.
std::string committedState(std::string_view page);

}  // namespace e2e

#endif  // VELM_TESTS_E2E_LEDGER_H_
