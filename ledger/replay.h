// SPDX-License-Identifier: Apache-2.0
//
// The replay of the ledger's log, line by line, oldest first, into each
// form's live descriptor and the event that recorded it.
#ifndef VELM_LEDGER_REPLAY_H_
#define VELM_LEDGER_REPLAY_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "content/content.h"
#include "ledger/linesplitter.h"
#include "ledger/logrow.h"

namespace velm::ledger {

// A form's state after the replay: its descriptor and the id of the event
// that recorded it, exactly as the ledger tool printed it.
struct LiveForm {
  content::Descriptor Descriptor;
  std::string Event;
};

// Forms by id, in byte order of their ids.
using LiveForms = std::map<std::string, LiveForm, std::less<>>;

// Takes log lines one at a time. Each line is trimmed of Unicode white space
// and decoded as a log row; lines that are blank or do not decode are passed
// over. For addresses that begin with "forms/" (exactly; the form id is the
// rest, possibly empty), a content.put whose payload is base64 of a
// descriptor payload sets the form, and a content.delete removes it; both
// verbs are compared exactly. A put whose payload does not decode leaves the
// form as it was. Memory: the live forms (each with the payload text it came
// from), plus the reader's line buffers.
class Replay {
 public:
  explicit Replay(LogReading reading = LogReading::kFast);
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // The next piece of the log, of any size: every line it completes is
  // replayed.
  void Feed(std::string_view chunk);

  // Ends the log: the text after its last "\n", if any, is its last line.
  void Finish();

  // One whole line of the log, without its "\n"; for a log that is not fed
  // in pieces.
  void Line(std::string_view line);

  // One or more whole lines of the log joined by "\n", without the "\n"
  // after the last.
  void Run(std::string_view run);

  // The live forms after the lines so far; the replay is empty afterwards.
  LiveForms TakeForms();

 private:
  // Reads a line that may hold a form event, and applies the event.
  void Read(std::string_view line);
  void Apply(const LogRow& row);

  LogReading reading_;
  LogRowReader reader_;
  LogRow row_;
  // A live form and the payload text (base64) its descriptor came from.
  struct Tracked {
    LiveForm Form;
    std::string Payload;
  };

  std::string payload_;  // a put's decoded payload, reused
  // Looked up once for every form event; ordered only when taken.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  std::unordered_map<std::string, Tracked, IdHash, std::equal_to<>> forms_;
  LineSplitter lines_;
};

}  // namespace velm::ledger

#endif  // VELM_LEDGER_REPLAY_H_
