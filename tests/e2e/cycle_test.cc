// SPDX-License-Identifier: Apache-2.0
//
// The whole cycle as a user runs it: template, a bundle as the page exports
// it, commit, render, and the rendered page's committed state read back.

#include <gtest/gtest.h>

#include "content/content.h"
#include "tests/e2e/ledger.h"
#include "tests/support/status_testing.h"

namespace velm::e2e {
namespace {

TEST(FullCycle, CommittedTextComesBackVerifiedInTheRenderedPage) {
  Workspace ws;
  CmdResult templ = RunForms({"template"});
  ASSERT_EQ(templ.Status, 0);
  ASSERT_EQ(templ.Out, ReadFile(kPageHtml));

  // Persian with a zero-width non-joiner, markup, and a line break.
  const std::vector<Form> forms = {
      {"business-plan", "Business plan", "text/markdown",
       "# \xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85\n</script> & <b>"},
      {"brainstorming", "Brainstorming", "text/plain", "  spaced out  \n"},
  };
  WriteFile(ws.Bundle, PageBundle(forms));
  CmdResult committed = ws.Commit();
  ASSERT_EQ(committed.Status, 0) << committed.Err;

  std::vector<LoggedRow> rows = ws.Log();
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, ShownForm> want;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    ASSERT_OK_AND_ASSIGN(auto d, content::New(forms[i].Text, forms[i].Type));
    want[forms[i].Id] = {rows[i].Id.substr(0, 8), d.Hash.Short(), d.Size, forms[i].Text, d.Type};
  }

  CmdResult r = ws.Render();
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "rendered 2 form(s) to " + ws.Out +
                       "\nthis page is a projection of the ledger, not history\n");
  std::string page = ReadFile(ws.Out);
  EXPECT_EQ(CommittedState(page), ExpectedState(want));

  // A second commit of the same texts adds events; render shows the newer
  // ones, and rendering over the rendered page starts from the template.
  ASSERT_EQ(ws.Commit().Status, 0);
  rows = ws.Log();
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < forms.size(); ++i)
    want[forms[i].Id].Event = rows[2 + i].Id.substr(0, 8);
  ASSERT_EQ(ws.Render().Status, 0);
  EXPECT_EQ(CommittedState(ReadFile(ws.Out)), ExpectedState(want));
}

TEST(FullCycle, PassphraseNeverLeavesTheLedgerTool) {
  Workspace ws;
  WriteFile(ws.Bundle, PageBundle({{"x", "X", "text/plain", "secret-free text"}}));
  CmdResult c = ws.Commit();
  CmdResult r = ws.Render();
  ASSERT_EQ(c.Status, 0) << c.Err;
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const std::string* s : {&c.Out, &c.Err, &r.Out, &r.Err}) {
    EXPECT_EQ(s->find(kPassphrase), std::string::npos);
  }
  EXPECT_EQ(ReadFile(ws.Out).find(kPassphrase), std::string::npos);
}

}  // namespace
}  // namespace velm::e2e
