// SPDX-License-Identifier: Apache-2.0
//
// velm-forms commit: stores each form of a commit bundle in the blob store
// and records one content.put event per form through the ledger tool.
//
// Each form is finished (text stored durably, event recorded, both progress
// lines written) before the next one begins, so the lines already printed
// always match the forms already recorded. Nothing is undone on failure.

#include <memory>
#include <string_view>

#include "base/fileio.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "content/content.h"
#include "frame/frame.h"
#include "ledger/ledger.h"
#include "page/bundle.h"
#include "store/blobstore.h"

namespace velm::cli {
namespace {

// Stores, records and reports one form.
status::Status CommitForm(const Context& context, ledger::Ledger& ledger,
                          const std::string& carrier, const std::string& root,
                          const page::FormEntry& form) {
  if (form.Id.empty() || form.Type.empty()) {
    return status::InvalidArgumentError("a form is missing its id or type");
  }
  VELM_ASSIGN_OR_RETURN(auto descriptor, content::New(form.Text, form.Type));
  VELM_ASSIGN_OR_RETURN(const store::StoredBlob blob,
                        store::WriteBlob(context.Files, root, descriptor, form.Text));
  const std::string& path = blob.Path;
  if (blob.Replaced) {
    context.Console.Warning(
        fmt::format("warning: {} did not hold the text named after it; replaced it\n",
                    base::TerminalSafe(path)));
  }
  VELM_ASSIGN_OR_RETURN(auto payload, descriptor.Encode());
  VELM_ASSIGN_OR_RETURN(const std::string event,
                        ledger.Write(carrier, "forms/" + form.Id, "content.put", payload));

  // The event id and the form id come from outside: shown with their
  // control characters escaped, so that neither can drive the terminal or
  // forge a line; printable ones read as they are. Each line goes out at
  // once, in one write; nobody reading them does not stop the recording.
  context.Console.Progress(fmt::format("{}  {}  {} bytes  {}\n", base::TerminalSafe(event),
                                       base::TerminalSafe(form.Id), descriptor.Size,
                                       descriptor.Type));
  context.Console.Progress(fmt::format("           content {}\n", base::TerminalSafe(path)));
  return {};
}

}  // namespace

status::Status Commit(const std::vector<std::string>& args, const Context& context) {
  OptionSet options("commit");
  const std::string& carrier = options.String("carrier", "", "carrier directory");
  const std::string& root_option =
      options.String("content-root", "", "where committed text is stored, outside the carrier");
  const std::string& bundle_path =
      options.String("bundle", "", "the JSON file exported by the page");
  const std::string& velm = options.String("velm", "velm", "path to the velm binary");
  VELM_RETURN_IF_ERROR(options.Parse(args, context.Console));

  if (carrier.empty() || bundle_path.empty()) {
    return status::InvalidArgumentError("--carrier and --bundle are required");
  }
  // The content root is checked and created before the bundle is read.
  if (root_option.empty()) return status::InvalidArgumentError(kContentRootRequired);
  VELM_ASSIGN_OR_RETURN(auto root, store::ContentRoot(context.Files, root_option, carrier));

  VELM_ASSIGN_OR_RETURN(std::string data, base::ReadFile(context.Files, bundle_path));
  status::StatusOr<page::Bundle> decoded = page::DecodeBundle(data);
  std::string().swap(data);  // the raw file is released before the forms are processed
  if (!decoded.ok()) {
    return status::Errorf("{}: {}", base::TerminalSafe(bundle_path), decoded.status());
  }
  const page::Bundle& b = *decoded;
  if (b.Version != 1) {
    return status::Errorf(status::Code::kInvalidArgument, "{}: unknown bundle version {}",
                          base::TerminalSafe(bundle_path), b.Version);
  }
  if (b.Forms.empty()) {
    return status::InvalidArgumentError("bundle contains no forms; nothing to record");
  }

  const std::unique_ptr<ledger::Ledger> ledger = context.OpenLedger(velm);
  for (const page::FormEntry& form : b.Forms) {
    VELM_RETURN_IF_ERROR(CommitForm(context, *ledger, carrier, root, form));
  }
  return {};
}

}  // namespace velm::cli
