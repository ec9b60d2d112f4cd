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

#include <cerrno>
#include <new>
#include <optional>

#include "base/atomicfile.h"
#include "base/fileio.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/outpath.h"
#include "ledger/ledger.h"
#include "ledger/logreader.h"
#include "ledger/replay.h"
#include "page/pagewriter.h"
#include "store/blobstore.h"

namespace velm::cli {
namespace {

// Reads and verifies the text of one form, or warns and leaves it out. A
// form for which memory runs out here is left out with its warning; writing
// its entry allocates nothing, so it is never half written.
std::optional<std::string> ReadVerified(const Context& context, const std::string& root,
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
    return std::move(*stored);
  } catch (const std::bad_alloc&) {
    context.Console.Warning(fmt::format("warning: content for {} is not in the content root: {}\n",
                                        base::TerminalSafe(id),
                                        base::SysError("read", path, ENOMEM)));
    return std::nullopt;
  }
}

// Hands the page the live forms, one at a time in the order of their ids,
// reading and verifying each text as it goes: one text is held at a time.
// Forms whose text is missing or changed are left out with a warning.
// Returns how many forms were written.
status::StatusOr<std::size_t> WriteForms(const Context& context, page::PageWriter& page,
                                         const std::string& root, const ledger::LiveForms& live) {
  std::size_t written = 0;
  for (const auto& [id, form] : live) {
    std::optional<std::string> text = ReadVerified(context, root, id, form);
    if (!text) continue;
    VELM_RETURN_IF_ERROR(page.Form(id, form.Event, form.Descriptor, *text));
    ++written;
  }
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

  if (carrier.empty()) return status::InvalidArgumentError("--carrier is required");
  if (root_option.empty()) return status::InvalidArgumentError(kContentRootRequired);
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

  base::AtomicFile file(context.Files);
  page::PageWriter page([&file](std::string_view piece) { return file.Write(piece); });
  VELM_RETURN_IF_ERROR(page.Ready());
  // The page goes where the check found --out to lead, through the
  // directory it opened; the check runs again just before the rename, in
  // case the path was changed while the ledger tool ran or the page was
  // written.
  const base::FileId dir_checked = place.Parents.back();
  const std::string name_checked = place.Name;
  VELM_RETURN_IF_ERROR(file.Open(out, std::move(place)));
  VELM_RETURN_IF_ERROR(page.Begin());
  VELM_ASSIGN_OR_RETURN(auto count, WriteForms(context, page, root, live));
  VELM_RETURN_IF_ERROR(page.End());
  VELM_RETURN_IF_ERROR(file.Commit([&] {
    return RecheckPagePath(context.Files, out, carrier, root, dir_checked, name_checked);
  }));

  context.Console.Progress(
      fmt::format("rendered {} form(s) to {}\n", count, base::TerminalSafe(out)));
  context.Console.Progress("this page is a projection of the ledger, not history\n");
  return {};
}

}  // namespace velm::cli
