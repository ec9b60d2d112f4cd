// SPDX-License-Identifier: Apache-2.0
//
// cli::OptionSet::Parse, the option rules of commit and render.
//
// The input is split at NUL bytes into arguments and parsed with the commit
// command's option set (diagnostics go to /dev/null). The outcome, values
// and error message alike, must match a reference reading of the same rules
// written here from scratch; a message shows what was typed with its
// control characters escaped (base::TerminalSafe, checked by its own target).

#include "cli/options.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/console.h"
#include "base/quote.h"
#include "fuzz/check.h"

namespace {

struct Outcome {
  std::map<std::string, std::string> Values;
  std::string Error;  // empty: success
};

const std::map<std::string, std::string> kDefaults = {
    {"bundle", ""}, {"carrier", ""}, {"content-root", ""}, {"velm", "velm"}};

Outcome Reference(const std::vector<std::string>& args) {
  Outcome r{kDefaults, {}};
  for (std::size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a.empty() || a[0] != '-' || a == "-") break;
    std::string rest = a.substr(a.size() > 1 && a[1] == '-' ? 2 : 1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return {kDefaults, velm::base::TerminalSafe("bad flag syntax: " + a)};
    }
    std::size_t eq = rest.find('=');
    std::string name = rest.substr(0, eq);
    if (!kDefaults.contains(name)) {
      if (name == "h" || name == "help") return {kDefaults, "flag: help requested"};
      return {kDefaults, velm::base::TerminalSafe("flag provided but not defined: -" + name)};
    }
    if (eq != std::string::npos) {
      r.Values[name] = rest.substr(eq + 1);
      i += 1;
    } else if (i + 1 < args.size()) {
      r.Values[name] = args[i + 1];
      i += 2;
    } else {
      return {kDefaults, "flag needs an argument: -" + name};
    }
  }
  return r;
}

// Takes in what Parse writes and drops it.
class Discarding final : public velm::base::Console {
 protected:
  int WriteOut(std::string_view) override { return 0; }
  int WriteErr(std::string_view) override { return 0; }
  void EndByBrokenPipe() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzzref::Bytes(data, size);
  std::vector<std::string> args;
  if (!input.empty()) {
    for (std::size_t start = 0;;) {
      std::size_t nul = input.find('\0', start);
      args.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  velm::cli::OptionSet set("commit");
  std::map<std::string, const std::string*> got;
  got["carrier"] = &set.String("carrier", "", "carrier directory");
  got["content-root"] =
      &set.String("content-root", "", "where committed text is stored, outside the carrier");
  got["bundle"] = &set.String("bundle", "", "the JSON file exported by the page");
  got["velm"] = &set.String("velm", "velm", "path to the velm binary");
  Discarding console;
  velm::status::Status err = set.Parse(args, console);

  Outcome want = Reference(args);
  FUZZ_CHECK(err.message() == want.Error);
  if (!want.Error.empty()) {
    FUZZ_CHECK(err.code() == velm::status::Code::kInvalidArgument);
    FUZZ_CHECK(set.HelpRequested() == (want.Error == "flag: help requested"));
    return 0;
  }
  for (const auto& [name, value] : want.Values) FUZZ_CHECK(*got[name] == value);
  return 0;
}
