// SPDX-License-Identifier: Apache-2.0
//
// velm-forms: the entry point. Picks the command from the first word, runs
// it, and turns its outcome into an exit status: 0 on success, 1 when the
// command failed (its error is printed as one "error: " line), 2 when no
// known command was named (the usage text is printed). Standard output
// carries nothing but what the commands themselves print.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/filesystem.h"
#include "base/quote.h"
#include "cli/commands.h"
#include "ledger/ledger.h"
#include "page/page.h"
#include "status/status.h"

namespace {

constexpr std::string_view kUsage =
    "velm-forms - a local adapter over the generic velm CLI\n"
    "\n"
    "  velm-forms commit   --carrier DIR --content-root DIR --bundle FILE [--velm PATH]\n"
    "  velm-forms render   --carrier DIR --content-root DIR --out FILE    [--velm PATH]\n"
    "  velm-forms template                                  > forms.html\n"
    "\n"
    "The passphrase is inherited from the environment (VELM_PASSPHRASE), because\n"
    "this program never handles it: it only runs the velm CLI.\n";
static_assert(kUsage.size() == 425);

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void SetHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Runs the command the words name; the exit status.
int Run(int argc, char** argv, velm::base::Console& console) {
  if (argc < 2) {
    console.Usage(kUsage);
    return kExitUsage;
  }
  const std::string_view word = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  const velm::cli::Context context{velm::base::Posix(), console, &velm::ledger::VelmLedger::Open};

  velm::status::Status err;
  if (word == "commit") {
    err = velm::cli::Commit(args, context);
  } else if (word == "render") {
    err = velm::cli::Render(args, context);
  } else if (word == "template") {
    // The forms page, all of it in one write, unchanged.
    err = console.Output(velm::page::PageHtml());
  } else {
    std::string complaint = "unknown command " + velm::base::Quote(word) + "\n\n";
    complaint += kUsage;
    console.Usage(complaint);
    return kExitUsage;
  }

  if (!err.ok()) {
    // Whatever outside text the message carries reaches the terminal with its
    // control characters escaped; only the line breaks of a tool's own
    // message stay.
    console.Error(err.message());
    return kExitFailed;
  }
  return 0;
}

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that none of them is free for a file of this process: a page opened as
// descriptor 2 would take in the warnings meant for standard error. The
// descriptors opened here stay open for the life of the process, as
// standard descriptors do. Returns 0, or the errno of the failed open.
int OpenStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower descriptors are open by now, so this one takes fd.
    if (::open("/dev/null", O_RDWR) < 0) return errno;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else can open a file.
  velm::base::StandardConsole console;
  if (int errnum = OpenStandardDescriptors(); errnum != 0) {
    console.Error(std::string("open /dev/null: ") + std::strerror(errnum));
    return kExitFailed;
  }
  // No core of this process may hold what it has read: the environment,
  // with the ledger's passphrase in it, above all. The ledger tool it runs
  // decides for itself.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // A reader that goes away must not kill the process in the middle of a
  // command: commit keeps recording even when nobody reads its progress
  // lines, and the ledger tool's pipes report EPIPE instead. Only template
  // turns EPIPE back into the signal (base::Console::Output). Likewise a file-size limit makes a
  // write fail with EFBIG, which is reported and cleaned up after, instead
  // of killing the process with a file half written.
  SetHandler(SIGPIPE, SIG_IGN);
  SetHandler(SIGXFSZ, SIG_IGN);
  // An ignored SIGCHLD, inherited from whoever started this process, has
  // the system reap the ledger tool unasked: its exit status would be lost
  // and the wait for it would fail.
  SetHandler(SIGCHLD, SIG_DFL);
  try {
    return Run(argc, argv, console);
  } catch (const std::bad_alloc&) {
    console.OutOfMemory();
  } catch (const std::length_error&) {
    console.OutOfMemory();
  }
  return kExitFailed;
}
