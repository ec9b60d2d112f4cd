// SPDX-License-Identifier: Apache-2.0
//
// velm-forms commit: stores each form of a commit bundle in the blob store
// and records one content.put event per form through the ledger tool.
//
// Each form is finished (text stored durably, event recorded, both progress
// lines written) before the next one begins, so the lines already printed
// always match the forms already recorded. Nothing is undone on failure.

#include <unistd.h>

#include <string_view>

#include "base/fileio.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "content/content.h"
#include "frame/frame.h"
#include "ledger/runner.h"
#include "page/bundle.h"
#include "store/blobstore.h"

namespace velm::cli {
namespace {

// The first white-space-separated word of the ledger tool's output: the new
// event's identifier, empty when the output holds no word.
std::string_view FirstWord(std::string_view out) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t start = out.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  std::size_t end = out.find_first_of(kSpace, start);
  return out.substr(start, end == std::string_view::npos ? end : end - start);
}

// Progress lines go out at once, one write each; a failure to write them must
// not stop the recording, so it is ignored.
void Progress(const std::string& line) { (void)base::WriteAll(STDOUT_FILENO, line); }

// Stores, records and reports one form.
errors::Error CommitForm(const std::string& velm, const std::string& carrier,
                         const std::string& root, const page::FormEntry& form) {
  if (form.ID.empty() || form.Type.empty()) {
    return errors::New("a form is missing its id or type");
  }
  auto [descriptor, new_err] = content::New(form.Text, form.Type);
  if (new_err) return new_err;
  bool replaced = false;
  auto [path, write_err] = store::WriteBlob(root, descriptor, form.Text, &replaced);
  if (write_err) return write_err;
  if (replaced) {
    (void)base::WriteAll(
        STDERR_FILENO,
        fmt::format("warning: {} did not hold the text named after it; replaced it\n",
                    base::TerminalSafe(path)));
  }
  auto [payload, encode_err] = descriptor.Encode();
  if (encode_err) return encode_err;
  auto [out, velm_err] = ledger::RunVelm(velm, std::string_view(payload),
                                         {"write", carrier, "--address", "forms/" + form.ID,
                                          "--verb", "content.put", "--payload-file", "-"});
  if (velm_err) return velm_err;

  // The event id and the form id come from outside: shown with their
  // control characters escaped, so that neither can drive the terminal or
  // forge a line; printable ones read as they are.
  Progress(fmt::format("{}  {}  {} bytes  {}\n", base::TerminalSafe(FirstWord(out)),
                       base::TerminalSafe(form.ID), descriptor.Size, descriptor.Type));
  Progress(fmt::format("           content {}\n", base::TerminalSafe(path)));
  return {};
}

}  // namespace

errors::Error Commit(const std::vector<std::string>& args) {
  OptionSet options("commit");
  const std::string& carrier = options.String("carrier", "", "carrier directory");
  const std::string& root_option =
      options.String("content-root", "", "where committed text is stored, outside the carrier");
  const std::string& bundle_path =
      options.String("bundle", "", "the JSON file exported by the page");
  const std::string& velm = options.String("velm", "velm", "path to the velm binary");
  if (errors::Error err = options.Parse(args)) return err;

  if (carrier.empty() || bundle_path.empty()) {
    return errors::New("--carrier and --bundle are required");
  }
  // The content root is checked and created before the bundle is read.
  if (root_option.empty()) return errors::New(kContentRootRequired);
  auto [root, root_err] = store::ContentRoot(root_option, carrier);
  if (root_err) return root_err;

  errors::Result<page::Bundle> decoded;
  {
    auto [data, read_err] = base::ReadFile(bundle_path);
    if (read_err) return read_err;
    decoded = page::DecodeBundle(data);
  }  // the raw file is released before the forms are processed
  if (decoded.Err) return errors::Errorf("{}: {}", base::TerminalSafe(bundle_path), decoded.Err);
  const page::Bundle& b = decoded.Value;
  if (b.Version != 1) {
    return errors::Errorf("{}: unknown bundle version {}", base::TerminalSafe(bundle_path),
                          b.Version);
  }
  if (b.Forms.empty()) return errors::New("bundle contains no forms; nothing to record");

  for (const page::FormEntry& form : b.Forms) {
    if (errors::Error err = CommitForm(velm, carrier, root, form)) return err;
  }
  return {};
}

}  // namespace velm::cli
