// SPDX-License-Identifier: Apache-2.0
//
// velm-standin: a small ledger tool that speaks the two command lines
// velm-forms uses, for tests, the demo and benchmarks. Never install it as
// "velm".
//
//   velm-standin write CARRIER --address A --verb V --payload-file -|PATH
//       appends one event (any address and verb) and prints its id and "\n";
//       "-" reads the payload from standard input to its end.
//   velm-standin log CARRIER --json
//       prints every event, oldest first, one JSON object per line; an
//       empty carrier directory prints nothing, a missing one is the
//       failure "no ledger at CARRIER".
//
// Both need VELM_PASSPHRASE, set and non-empty. Failures print one line
// "velm-standin: ..." on standard error and exit 1; bad command lines print
// the usage and exit 2.
//
// The carrier is a directory (created 0700 by the first write) holding:
//
//   lock      empty; flock()ed exclusively by write, shared by log.
//   verifier  "pbkdf2-sha256 ITERATIONS SALT KEY\n" (mode 0600): a random
//             salt and the PBKDF2-HMAC-SHA256 of the passphrase, both in
//             lowercase hex. Written once, when the carrier is created, and
//             put in place whole, never over a verifier that stands there
//             (which is then checked instead). The passphrase itself is
//             never stored or printed.
//   events    the append-only log (mode 0600), one event per line, each line
//             exactly as `log --json` prints it:
//
//     {"id":"<64 hex>","address":<JSON string>,"verb":<JSON string>,
//      "payload":"<standard base64, padded>","time":"<RFC 3339, UTC>"}\n
//
//             with no white space, the members in this order (on one line).
//             Strings escape '"', '\', the control characters below U+0020
//             and U+007F (\b \t \n \f \r or \u00XX) and hold all else as
//             UTF-8; address and verb must be valid UTF-8.
//             The id is the SHA-256, in lowercase hex, of the previous
//             event's id (its 32 bytes; nothing for the first event), the
//             address, the verb and the payload bytes, each preceded by its
//             length as 8 bytes big endian. The time is not hashed.
//
// Each event is appended with one write and then fsync()ed, under the lock.
// A last line without its "\n" is the remains of an interrupted append: log
// leaves it out, and the next write cuts it off before appending. So a log
// is the events file up to its last "\n", copied as it is.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "base/fileio.h"
#include "tools/velm-standin/carrier.h"
#include "tools/velm-standin/event.h"

namespace {

constexpr std::string_view kUsage =
    "usage: velm-standin write CARRIER --address ADDRESS --verb VERB --payload-file -|PATH\n"
    "       velm-standin log CARRIER --json\n"
    "The passphrase comes from VELM_PASSPHRASE.\n";

int Usage(std::string_view problem) {
  std::string text = fmt::format("velm-standin: {}\n{}", problem, kUsage);
  velm::base::WriteAll(STDERR_FILENO, text);
  return 2;
}

int Fail(std::string_view message) {
  velm::base::WriteAll(STDERR_FILENO, fmt::format("velm-standin: {}\n", message));
  return 1;
}

velm::status::StatusOr<std::string> ReadStdin() {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return velm::base::SysError("read", "standard input", errno);
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

// Parses "--name value" pairs; each name must be in allowed and given once.
// A name mapped to true in allowed takes a value; false means a bare flag.
bool ParseOptions(int argc, char** argv, int first, const std::map<std::string, bool>& allowed,
                  std::map<std::string, std::string>& values, std::string& problem) {
  for (int i = first; i < argc; i++) {
    std::string name = argv[i];
    auto it = allowed.find(name);
    if (it == allowed.end()) {
      problem = fmt::format("unexpected argument {:?}", name);
      return false;
    }
    if (values.count(name)) {
      problem = fmt::format("{} given twice", name);
      return false;
    }
    if (!it->second) {
      values[name] = "";
      continue;
    }
    if (i + 1 >= argc) {
      problem = fmt::format("{} needs a value", name);
      return false;
    }
    values[name] = argv[++i];
  }
  for (const auto& [name, takes_value] : allowed) {
    if (!values.count(name)) {
      problem = fmt::format("{} is required", name);
      return false;
    }
  }
  return true;
}

const char* Passphrase() {
  const char* p = std::getenv("VELM_PASSPHRASE");
  return p != nullptr && *p != '\0' ? p : nullptr;
}

int Write(int argc, char** argv, const std::string& dir) {
  std::map<std::string, std::string> opts;
  std::string problem;
  if (!ParseOptions(argc, argv, 3,
                    {{"--address", true}, {"--verb", true}, {"--payload-file", true}}, opts,
                    problem)) {
    return Usage(problem);
  }
  const std::string& address = opts["--address"];
  const std::string& verb = opts["--verb"];
  if (!velm::standin::ValidUtf8(address)) return Usage("--address is not valid UTF-8");
  if (!velm::standin::ValidUtf8(verb)) return Usage("--verb is not valid UTF-8");
  const char* pass = Passphrase();
  if (pass == nullptr) return Fail(velm::standin::kNoPassphrase);

  const std::string& file = opts["--payload-file"];
  velm::status::StatusOr<std::string> payload =
      file == "-" ? ReadStdin() : velm::base::ReadFile(file);
  if (!payload.ok()) return Fail(payload.status().message());

  velm::status::StatusOr<velm::standin::Carrier> c =
      velm::standin::Carrier::OpenForWrite(dir, pass);
  if (!c.ok()) return Fail(c.status().message());
  velm::status::StatusOr<std::string> id = c->Append(address, verb, *payload);
  if (!id.ok()) return Fail(id.status().message());
  if (int e = velm::base::WriteAll(STDOUT_FILENO, *id + "\n"); e != 0) {
    return Fail(velm::base::SysError("write", "standard output", e).message());
  }
  return 0;
}

int Log(int argc, char** argv, const std::string& dir) {
  std::map<std::string, std::string> opts;
  std::string problem;
  if (!ParseOptions(argc, argv, 3, {{"--json", false}}, opts, problem)) return Usage(problem);
  const char* pass = Passphrase();
  if (pass == nullptr) return Fail(velm::standin::kNoPassphrase);
  velm::status::StatusOr<velm::standin::Carrier> c = velm::standin::Carrier::OpenForRead(dir, pass);
  if (!c.ok()) return Fail(c.status().message());
  if (velm::status::Status err = c->CopyLog(STDOUT_FILENO); !err.ok()) return Fail(err.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command");
  std::string_view command = argv[1];
  if (command != "write" && command != "log") {
    return Usage(fmt::format("unknown command {:?}", command));
  }
  if (argc < 3 || argv[2][0] == '\0') return Usage("no carrier");
  std::string dir = argv[2];
  return command == "write" ? Write(argc, argv, dir) : Log(argc, argv, dir);
}
