// The whole cycle as a user runs it: template, a bundle as the page exports
// it, commit, render, and the rendered page's committed state read back.

#include <gtest/gtest.h>

#include "cmd/velm-forms/render.h"
#include "cmd/velm-forms/state.h"
#include "content/content.h"
#include "tests/e2e/ledger.h"

namespace e2e {
namespace {

TEST(FullCycle, CommittedTextComesBackVerifiedInTheRenderedPage) {
  workspace ws;
  cmdResult templ = runForms({"template"});
  ASSERT_EQ(templ.status, 0);
  ASSERT_EQ(templ.out, readFile(kPageHTML));

  // Persian with a zero-width non-joiner, markup, and a line break.
  const std::vector<form> forms = {
      {"business-plan", "Business plan", "text/markdown",
       "# \xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE\xD9\x88\xD8\xA7\xD9\x87\xD9\x85\n</script> & <b>"},
      {"brainstorming", "Brainstorming", "text/plain", "  spaced out  \n"},
  };
  writeFile(ws.bundle, pageBundle(forms));
  cmdResult committed = ws.commit();
  ASSERT_EQ(committed.status, 0) << committed.err;

  std::vector<loggedRow> rows = ws.log();
  ASSERT_EQ(rows.size(), 2u);
  std::map<std::string, shownForm> want;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    auto [d, err] = content::New(forms[i].text, forms[i].type);
    ASSERT_FALSE(err);
    want[forms[i].id] = {cli::shortOf(rows[i].ID), d.Hash.Short(), d.Size, forms[i].text, d.Type};
  }

  cmdResult r = ws.render();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "rendered 2 form(s) to " + ws.out +
                       "\nthis page is a projection of the ledger, not history\n");
  std::string page = readFile(ws.out);
  EXPECT_EQ(committedState(page), expectedState(want));

  // A second commit of the same texts adds events; render shows the newer
  // ones, and rendering over the rendered page starts from the template.
  ASSERT_EQ(ws.commit().status, 0);
  rows = ws.log();
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < forms.size(); ++i) want[forms[i].id].event = cli::shortOf(rows[2 + i].ID);
  ASSERT_EQ(ws.render().status, 0);
  EXPECT_EQ(committedState(readFile(ws.out)), expectedState(want));
}

TEST(FullCycle, PassphraseNeverLeavesTheLedgerTool) {
  workspace ws;
  writeFile(ws.bundle, pageBundle({{"x", "X", "text/plain", "secret-free text"}}));
  cmdResult c = ws.commit();
  cmdResult r = ws.render();
  ASSERT_EQ(c.status, 0) << c.err;
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string* s : {&c.out, &c.err, &r.out, &r.err}) {
    EXPECT_EQ(s->find(kPassphrase), std::string::npos);
  }
  EXPECT_EQ(readFile(ws.out).find(kPassphrase), std::string::npos);
}

}  // namespace
}  // namespace e2e
