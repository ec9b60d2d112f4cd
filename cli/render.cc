// SPDX-License-Identifier: Apache-2.0
//
// velm-forms render: replays the ledger's form events while the ledger tool
// prints them, verifies every stored text against its descriptor, and writes
// the forms page with the verified committed state inside its
// committed-state block.
//
// Memory does not grow with the log: the replay keeps only each form's live
// descriptor, and the page is written form by form, so one text is held at a
// time, and its escaped entry is written in pieces as it is made.

#include "cli/render.h"

#include <cerrno>
#include <new>
#include <optional>

#include "base/atomicfile.h"
#include "base/fileio.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/outpath.h"
#include "frame/frame.h"
#include "ledger/ledger.h"
#include "ledger/logreader.h"
#include "ledger/replay.h"
#include "page/page.h"
#include "page/state.h"
#include "store/blobstore.h"

namespace velm::cli {

std::string ShortOf(std::string_view text) {
  if (status::StatusOr<frame::ID> id = frame::ParseID(text); id.ok()) return id->Short();
  return std::string(text.substr(0, 8));
}

status::StatusOr<PageParts> SplitPage(std::string_view page) {
  constexpr std::string_view kOpen = R"(<script id="committed-state" type="application/json">)";
  constexpr std::string_view kClose = "</script>";
  std::size_t open = page.find(kOpen);
  if (open == std::string_view::npos) {
    return status::UnknownError("template is missing its committed-state marker");
  }
  std::size_t close = page.find(kClose, open);
  if (close == std::string_view::npos) {
    return status::UnknownError("template has an unterminated committed-state block");
  }
  return PageParts{page.substr(0, open + kOpen.size()), page.substr(close)};
}

namespace {

// One live form's verified text, or the warning that leaves it out.
struct Verified {
  std::string Text;
  std::string Event;  // short
  std::string Hash;   // short
};

// Reads and verifies the text of one form. Everything the form's entry needs
// is made here, so that writing the entry allocates nothing: a form for
// which memory runs out is left out with its warning, never half written.
std::optional<Verified> ReadVerified(const Context& context, const std::string& root,
                                     const std::string& id, const ledger::LiveForm& form) {
  const content::Descriptor& d = form.Descriptor;
  const std::string path = store::BlobPath(root, d);
  try {
    status::StatusOr<std::string> stored = store::ReadStoredText(context.Files, path, d);
    // A file of the wrong size is there but is not the text: a mismatch.
    if (!stored.ok() && stored.status().code() != status::Code::kDataLoss) {
      context.Console.Warning(
          fmt::format("warning: content for {} is not in the content root: {}\n",
                      base::TerminalSafe(id), stored.status()));
      return std::nullopt;
    }
    if (status::Status err = stored.ok() ? d.Verify(*stored) : stored.status(); !err.ok()) {
      context.Console.Warning(
          fmt::format("warning: content for {} does not match its descriptor: {}\n",
                      base::TerminalSafe(id), err));
      return std::nullopt;
    }
    return Verified{std::move(*stored), ShortOf(form.Event), d.Hash.Short()};
  } catch (const std::bad_alloc&) {
    context.Console.Warning(fmt::format("warning: content for {} is not in the content root: {}\n",
                                        base::TerminalSafe(id),
                                        base::SysError("read", path, ENOMEM)));
    return std::nullopt;
  }
}

// Writes the committed-state document into page, one form at a time in the
// order of their ids, reading and verifying each text as it goes and
// escaping it into the page piece by piece: one text is held at a time, and
// its entry never whole. Forms whose text is missing or changed are left
// out with a warning. Returns how many forms were written.
status::StatusOr<std::size_t> WriteState(const Context& context, base::AtomicFile& page,
                                         const std::string& root, const ledger::LiveForms& live) {
  page::StateWriter state([&page](std::string_view piece) { return page.Write(piece); });
  VELM_RETURN_IF_ERROR(state.Begin());
  std::size_t written = 0;
  for (const auto& [id, form] : live) {
    std::optional<Verified> text = ReadVerified(context, root, id, form);
    if (!text) continue;
    const content::Descriptor& d = form.Descriptor;
    VELM_RETURN_IF_ERROR(
        state.Member(id, page::CommittedForm{text->Event, text->Hash, d.Size, text->Text, d.Type}));
    ++written;
  }
  VELM_RETURN_IF_ERROR(state.End());
  return written;
}

}  // namespace

status::Status Render(const std::vector<std::string>& args, const Context& context) {
  OptionSet options("render");
  const std::string& carrier = options.String("carrier", "", "carrier directory");
  const std::string& root_option =
      options.String("content-root", "", "where committed text is stored");
  const std::string& out = options.String("out", "forms.html", "HTML file to write");
  const std::string& velm = options.String("velm", "velm", "path to the velm binary");
  VELM_RETURN_IF_ERROR(options.Parse(args, context.Console));

  if (carrier.empty()) return status::UnknownError("--carrier is required");
  if (root_option.empty()) return status::UnknownError(kContentRootRequired);
  VELM_ASSIGN_OR_RETURN(auto root, store::ContentRoot(context.Files, root_option, carrier));
  VELM_ASSIGN_OR_RETURN(auto place, CheckPagePath(context.Files, out, carrier, root));

  // The log is replayed as it arrives; what the replay found counts only once
  // the tool has ended well.
  ledger::LiveForms live;
  {
    ledger::Replay replay;
    ledger::LogReader rows([&replay](const ledger::LogRow& row) { replay.Apply(row); });
    VELM_RETURN_IF_ERROR(context.OpenLedger(velm)->Log(
        carrier, [&rows](std::string_view piece) { rows.Feed(piece); }));
    rows.Finish();
    live = replay.TakeForms();
  }

  VELM_ASSIGN_OR_RETURN(auto parts, SplitPage(page::PageHtml()));
  base::AtomicFile page(context.Files);
  // The page goes where the check found --out to lead, through the
  // directory it opened; the check runs again just before the rename, in
  // case the path was changed while the ledger tool ran or the page was
  // written.
  const base::FileId dir_checked = place.Parents.back();
  const std::string name_checked = place.Name;
  VELM_RETURN_IF_ERROR(page.Open(out, std::move(place)));
  VELM_RETURN_IF_ERROR(page.Write(parts.Head));
  VELM_ASSIGN_OR_RETURN(auto count, WriteState(context, page, root, live));
  VELM_RETURN_IF_ERROR(page.Write(parts.Tail));
  const std::string& texts = root;  // a structured binding cannot be captured
  VELM_RETURN_IF_ERROR(page.Commit([&] {
    return RecheckPagePath(context.Files, out, carrier, texts, dir_checked, name_checked);
  }));

  context.Console.Progress(
      fmt::format("rendered {} form(s) to {}\n", count, base::TerminalSafe(out)));
  context.Console.Progress("this page is a projection of the ledger, not history\n");
  return {};
}

}  // namespace velm::cli
