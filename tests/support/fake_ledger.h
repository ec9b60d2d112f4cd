// SPDX-License-Identifier: Apache-2.0
//
// A ledger in memory, for running the commands in-process: each carrier's
// log is a string of lines in the form the ledger tool prints,
//
//   {"id":"<64 hex>","address":"...","verb":"...","payload":"<base64>"}
//
// Writes append to it; Log hands it out in pieces of a chosen size. A test
// can add lines of its own (malformed, hostile), and make the nth write or
// the log fail with a message of its choosing, as a failing tool would
// (RunVelm's words: "velm write ...: exit status 1").
#ifndef VELM_TESTS_SUPPORT_FAKE_LEDGER_H_
#define VELM_TESTS_SUPPORT_FAKE_LEDGER_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger.h"

namespace velm::testsupport {

class FakeLedger final : public ledger::Ledger {
 public:
  // An event as written.
  struct Event {
    std::string Carrier;
    std::string Address;
    std::string Verb;
    std::string Payload;  // the bytes, not base64
    std::string Id;
  };

  status::StatusOr<std::string> Write(const std::string& carrier, const std::string& address,
                                      const std::string& verb, std::string_view payload) override;
  status::Status Log(const std::string& carrier, const ledger::LogSink& out) override;

  // What the commands take to open their ledger: this one (which must
  // outlive them), noting the program each asked for.
  ledger::LedgerOpener Opener();
  const std::vector<std::string>& Programs() const { return programs_; }

  // The nth write from now (1 the next one) fails with message and records
  // nothing; its id is not used.
  void FailWrite(int nth, std::string message);
  // Every log from now fails with message once the whole log is handed out.
  void FailLog(std::string message) { log_failure_ = std::move(message); }
  // Writes succeed and the log ends well again.
  void ClearFailures();

  // Appends line, as it is, and "\n" to the carrier's log.
  void AppendLine(const std::string& carrier, std::string_view line);
  // Log hands out pieces of at most size bytes (0: all at once).
  void LogPieces(std::size_t size) { piece_size_ = size; }

  const std::vector<Event>& Events() const { return events_; }
  // The carrier's log as Log hands it out.
  const std::string& LogText(const std::string& carrier) { return logs_[carrier]; }

 private:
  std::vector<Event> events_;
  std::map<std::string, std::string> logs_;  // by carrier
  std::vector<std::string> programs_;
  int writes_ = 0;
  std::map<int, std::string> write_failures_;  // by the write's number
  std::string log_failure_;
  std::size_t piece_size_ = 0;
};

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_FAKE_LEDGER_H_
