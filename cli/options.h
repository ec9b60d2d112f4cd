// SPDX-License-Identifier: Apache-2.0
//
// Command-line options shared by `commit` and `render`.
//
// An OptionSet is named after its command and declares text options, each
// with a name, a default and a one-line help text. Parse reads arguments left
// to right: "--" ends the options and is consumed; a word that does not begin
// with a dash, or a lone "-", ends them and stays; "-name" and "--name" are
// the same; "name=value" sets value (possibly empty); otherwise the next word
// is the value, whatever it looks like; the last value wins. Words left after
// the options are ignored.
//
// On failure Parse writes its message and a line feed, then the option
// summary, in one piece as the console's usage text (for -h / -help: the
// summary alone), and returns the same message as its error. The messages: "bad flag syntax: WORD"
// (the whole word), "flag provided but not defined: -NAME", "flag needs an argument: -NAME" (the
// name alone), and "flag: help requested" for -h / -help when the set declares neither
// (HelpRequested() tells it apart). Every one is of the code kInvalidArgument, a help request
// included: the program prints the summary and fails, as for any other word it does not take. The
// word or name in a message has its control characters escaped (as TerminalSafe() does, line feeds
// included), in what is written and in the error returned alike. Parse never ends the process; what
// to do with the error is the caller's.
#ifndef VELM_CLI_OPTIONS_H_
#define VELM_CLI_OPTIONS_H_

#include <map>
#include <string>
#include <vector>

#include "base/console.h"
#include "status/status.h"

namespace velm::cli {

// The message of the error that Parse returns for -h, -help, --h or --help
// (with or without "=value") when the set does not declare that name.
inline constexpr std::string_view kHelpRequested = "flag: help requested";

class OptionSet {
 public:
  explicit OptionSet(std::string name);
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  // Declares an option; the reference stays valid as long as the set and
  // holds the default until Parse sets it. Declaring a name again replaces
  // the earlier declaration.
  const std::string& String(const std::string& name, std::string default_value, std::string help);

  status::Status Parse(const std::vector<std::string>& args, base::Console& console);

  // Whether the last Parse failed because help was asked for.
  bool HelpRequested() const { return help_requested_; }

  // "Usage of <name>:" and two lines per option, in byte order of the names:
  // "  -<name> string" and "    \t<help>", the help followed by
  // " (default <quoted default>)" when the default is not empty.
  std::string Summary() const;

 private:
  struct Option {
    std::string Value;
    std::string DefaultValue;
    std::string Help;
  };

  std::string name_;
  std::map<std::string, Option> options_;
  bool help_requested_ = false;
};

}  // namespace velm::cli

#endif  // VELM_CLI_OPTIONS_H_
