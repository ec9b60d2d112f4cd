// SPDX-License-Identifier: Apache-2.0
#include "cli/options.h"

#include <string_view>
#include <utility>

#include "base/fileio.h"
#include "base/quote.h"

namespace velm::cli {

OptionSet::OptionSet(std::string name) : name_(std::move(name)) {}

const std::string& OptionSet::String(const std::string& name, std::string default_value,
                                     std::string help) {
  Option& option = options_[name];
  option.Value = default_value;
  option.DefaultValue = std::move(default_value);
  option.Help = std::move(help);
  return option.Value;
}

std::string OptionSet::Summary() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, option] : options_) {
    out += "  -" + name + " string\n";
    out += "    \t" + option.Help;
    if (!option.DefaultValue.empty()) {
      out += " (default " + base::Quote(option.DefaultValue) + ")";
    }
    out += '\n';
  }
  return out;
}

status::Status OptionSet::Parse(const std::vector<std::string>& args, base::Console& console) {
  help_requested_ = false;
  // The message and the summary go out in one write; a failure to write them
  // changes nothing about the error returned. The message quotes what was
  // typed, which may hold anything: its control characters are escaped, line
  // feeds included, so that neither this line nor the caller's report of the
  // same error can drive the terminal or forge a line, and both read alike.
  auto fail = [&](const std::string& raw) {
    std::string message = base::TerminalSafe(raw);
    console.Usage(message + "\n" + Summary());
    return status::InvalidArgumentError(std::move(message));
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') return {};  // a word, or a lone "-"
    std::string_view rest(arg);
    rest.remove_prefix(1);
    if (rest[0] == '-') {
      if (rest.size() == 1) return {};  // "--" is consumed and ends the options
      rest.remove_prefix(1);
    }
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }

    // "=" splits name from value only from the name's second character on.
    std::string_view name = rest;
    std::string_view value;
    bool has_value = false;
    if (std::size_t eq = rest.find('=', 1); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
      has_value = true;
    }

    auto it = options_.find(std::string(name));
    if (it == options_.end()) {
      if (name == "h" || name == "help") {
        console.Usage(Summary());
        help_requested_ = true;
        return status::InvalidArgumentError(std::string(kHelpRequested));
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!has_value) {
      if (i + 1 == args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[++i];  // taken whatever it looks like
    }
    it->second.Value = std::string(value);
  }
  return {};
}

}  // namespace velm::cli
