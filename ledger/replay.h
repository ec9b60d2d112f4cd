// SPDX-License-Identifier: Apache-2.0
//
// The replay of the ledger's log, line by line, oldest first, into each
// form's live descriptor and the event that recorded it.
#ifndef VELM_LEDGER_REPLAY_H_
#define VELM_LEDGER_REPLAY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
// form as it was.
//
// Only the payload a form ends with needs decoding, so the fast reading
// decodes a form's puts late: a put of a form that already has a descriptor
// is kept as text, up to kPendingPuts of them, and when the form's list is
// full, or the log ends, they are decoded newest first until one decodes;
// that one stands and the older ones never matter. The full decode decodes
// every put as it comes, and both give the same forms.
//
// Memory: the live forms, each with the payload text it came from and up to
// kPendingPuts puts not yet decoded (a put whose payload or event id is
// longer than kLongestPending is decoded at once), the entries of up to
// kSpareForms deleted forms kept for reuse, plus the reader's line buffers.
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

  // How many puts of a form wait undecoded at most.
  static constexpr std::size_t kPendingPuts = 8;
  // The longest payload or event id a waiting put may have.
  static constexpr std::size_t kLongestPending = 256;

 private:
  // Reads a line that may hold a form event, and applies the event.
  void Read(std::string_view line);
  void Apply(const LogRow& row);

  LogReading reading_;
  LogRowReader reader_;
  LogRow row_;
  // A live form and the payload text its descriptor came from, and the puts
  // after it that are not yet decoded. Those are kept in one buffer, oldest
  // first, each as its payload text (base64) followed by its event id.
  struct Tracked {
    LiveForm Form;
    std::string Payload;
    std::string Pending;
    struct PendingPut {
      std::uint32_t Start;        // where the payload begins in Pending
      std::uint32_t PayloadSize;  // the event id follows it
    };
    std::array<PendingPut, kPendingPuts> Puts;
    std::size_t PendingCount = 0;

    // The payload and the event id of waiting put i.
    std::string_view PendingPayload(std::size_t i) const;
    std::string_view PendingEvent(std::size_t i) const;
  };

  // The entry of a form not yet tracked, for Set to fill: a new one, or that
  // of a deleted form.
  Tracked& NewForm(std::string_view id);
  // Sets form from a put that decoded to descriptor, the newest put of the
  // form that does; the puts waiting before it are dropped.
  static void Set(Tracked& form, content::Descriptor descriptor, const LogRow& row);
  // Decodes payload text into payload_ and then into descriptor; false when
  // it does not decode.
  bool DecodePut(std::string_view payload, content::Descriptor& descriptor);
  // Decodes form's waiting puts newest first: the first that decodes sets
  // the form. None waits afterwards.
  void Settle(Tracked& form);

  std::string payload_;  // a put's decoded payload, reused
  // Looked up once for every form event; ordered only when taken.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  using FormTable = std::unordered_map<std::string, Tracked, IdHash, std::equal_to<>>;
  FormTable forms_;
  // Entries of deleted forms, kept for the next new form with the buffers
  // their strings have grown; at most kSpareForms.
  static constexpr std::size_t kSpareForms = 16;
  std::vector<FormTable::node_type> spare_;
  LineSplitter lines_;
};

}  // namespace velm::ledger

#endif  // VELM_LEDGER_REPLAY_H_
