// velm-forms render: replays the ledger's form events, verifies every stored
// text against its descriptor, and writes the forms page with the verified
// committed state inside its committed-state block.
//
// Memory: the log is released once replayed; the texts are moved into the
// document's input, and the page is written as three pieces (head, document,
// tail) rather than assembled, so at most the texts and their encoded form
// are held together.

#include "cmd/velm-forms/render.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "cmd/velm-forms/blobstore.h"
#include "cmd/velm-forms/commands.h"
#include "cmd/velm-forms/fileio.h"
#include "cmd/velm-forms/logrow.h"
#include "cmd/velm-forms/options.h"
#include "cmd/velm-forms/page.h"
#include "cmd/velm-forms/runner.h"
#include "cmd/velm-forms/state.h"
#include "frame/frame.h"

namespace cli {

std::string shortOf(std::string_view text) {
  auto [id, err] = frame::ParseID(text);
  if (!err) return id.Short();
  return std::string(text.substr(0, 8));
}

errors::Result<pageParts> splitPage(std::string_view page) {
  constexpr std::string_view kOpen = R"(<script id="committed-state" type="application/json">)";
  constexpr std::string_view kClose = "</script>";
  std::size_t open = page.find(kOpen);
  if (open == std::string_view::npos) {
    return {{}, errors::New("template is missing its committed-state marker")};
  }
  std::size_t close = page.find(kClose, open);
  if (close == std::string_view::npos) {
    return {{}, errors::New("template has an unterminated committed-state block")};
  }
  return {{page.substr(0, open + kOpen.size()), page.substr(close)}, {}};
}

namespace {

void warn(const std::string& line) { (void)writeAll(STDERR_FILENO, line); }

// Reads and verifies the text of every live form; the ones that pass make up
// the committed state. Forms whose text is missing or changed are left out
// with a warning.
std::map<std::string, committedForm> project(const std::string& root,
                                             std::map<std::string, liveForm> live) {
  std::map<std::string, committedForm> forms;
  for (auto& [id, form] : live) {
    const content::Descriptor& d = form.descriptor;
    auto [text, read_err] = readFile(blobPath(root, d));
    if (read_err) {
      warn(fmt::format("warning: content for {} is not in the content root: {}\n", id, read_err));
      continue;
    }
    if (errors::Error err = d.Verify(text)) {
      warn(fmt::format("warning: content for {} does not match its descriptor: {}\n", id, err));
      continue;
    }
    forms.emplace(id, committedForm{shortOf(form.event), d.Hash.Short(), d.Size, std::move(text),
                                    d.Type});
  }
  return forms;
}

// Writes head, document and tail to path: created 0600 when missing, an
// existing file truncated with its permissions kept.
errors::Error writePage(const std::string& path, const pageParts& parts, std::string_view document) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return sysError("open", path, errno);
  std::string_view pieces[] = {parts.head, document, parts.tail};
  for (std::string_view piece : pieces) {
    if (int e = writeAll(fd.get(), piece); e != 0) return sysError("write", path, e);
  }
  if (::close(fd.release()) != 0) return sysError("close", path, errno);
  return {};
}

}  // namespace

errors::Error render(const std::vector<std::string>& args) {
  OptionSet options("render");
  const std::string& carrier = options.String("carrier", "", "carrier directory");
  const std::string& root_option =
      options.String("content-root", "", "where committed text is stored");
  const std::string& out = options.String("out", "forms.html", "HTML file to write");
  const std::string& velm = options.String("velm", "velm", "path to the velm binary");
  if (errors::Error err = options.Parse(args)) return err;

  if (carrier.empty()) return errors::New("--carrier is required");
  if (errors::Error err = frame::HashReady()) return err;
  auto [root, root_err] = contentRoot(root_option, carrier);
  if (root_err) return root_err;

  std::map<std::string, liveForm> live;
  {
    auto [log, velm_err] = runVelm(velm, std::nullopt, {"log", carrier, "--json"});
    if (velm_err) return velm_err;
    live = replayLog(log.view());
  }  // the log is released here

  std::map<std::string, committedForm> forms = project(root, std::move(live));
  const std::size_t count = forms.size();
  std::string document = encodeState(forms);
  forms.clear();

  auto [parts, page_err] = splitPage(pageHTML());
  if (page_err) return page_err;
  if (errors::Error err = writePage(out, parts, document)) return err;

  (void)writeAll(STDOUT_FILENO, fmt::format("rendered {} form(s) to {}\n", count, out));
  (void)writeAll(STDOUT_FILENO, "this page is a projection of the ledger, not history\n");
  return {};
}

}  // namespace cli
