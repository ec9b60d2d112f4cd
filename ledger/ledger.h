// SPDX-License-Identifier: Apache-2.0
//
// The ledger, as the commands use it: record one event, read the log back.
//
// The commands hold a Ledger and never run a program themselves, so that a
// test can give them a ledger in memory (tests/support/fake_ledger.h). The
// real one, VelmLedger, runs the ledger tool once per call; its messages are
// those of RunVelm (runner.h).
#ifndef VELM_LEDGER_LEDGER_H_
#define VELM_LEDGER_LEDGER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "status/status.h"

namespace velm::ledger {

// Receives the log as it arrives, in pieces of any size that need not end
// at a line's end; a piece is valid only during the call.
using LogSink = std::function<void(std::string_view piece)>;

class Ledger {
 public:
  Ledger() = default;
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  virtual ~Ledger() = default;

  // Records one event in the carrier's ledger. Returns the new event's id as
  // the ledger printed it: the first word of what it printed (words are
  // separated by ASCII white space), empty when it printed none. VelmLedger
  // keeps no more of the tool's output than that word, and fails when the
  // word is longer than 64 KiB.
  virtual status::StatusOr<std::string> Write(const std::string& carrier,
                                              const std::string& address, const std::string& verb,
                                              std::string_view payload) = 0;

  // Hands the carrier's log to out as it arrives: one JSON object per line,
  // oldest first. What out was handed counts only when the result is OK.
  virtual status::Status Log(const std::string& carrier, const LogSink& out) = 0;
};

// The ledger that program runs (the user's choice of tool): how a command
// gets its ledger once it has read its options.
using LedgerOpener = std::function<std::unique_ptr<Ledger>(const std::string& program)>;

// The ledger tool program (a path, or a name looked up on PATH), run as
// `program write CARRIER --address A --verb V --payload-file -` with the
// payload on its standard input, and as `program log CARRIER --json`.
class VelmLedger final : public Ledger {
 public:
  explicit VelmLedger(std::string program) : program_(std::move(program)) {}

  status::StatusOr<std::string> Write(const std::string& carrier, const std::string& address,
                                      const std::string& verb, std::string_view payload) override;
  status::Status Log(const std::string& carrier, const LogSink& out) override;

  // Opens a VelmLedger: the opener the program uses.
  static std::unique_ptr<Ledger> Open(const std::string& program);

 private:
  std::string program_;
};

}  // namespace velm::ledger

#endif  // VELM_LEDGER_LEDGER_H_
