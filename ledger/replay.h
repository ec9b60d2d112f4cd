// SPDX-License-Identifier: Apache-2.0
//
// The replay of the ledger's log, row by row, oldest first, into each form's
// live descriptor and the event that recorded it.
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

// Applies the log's rows, oldest first, to the forms they name. For
// addresses that begin with "forms/" (exactly; the form id is the rest,
// possibly empty), a content.put whose payload is base64 of a descriptor
// payload sets the form, and a content.delete removes it; both verbs are
// compared exactly. A put whose payload does not decode leaves the form as
// it was. Every other row changes nothing.
//
// Only the payload a form ends with needs decoding, so puts are decoded
// late: a put of a form that already has a descriptor is kept as text, up to
// kPendingPuts of them, and when the form's list is full, or the forms are
// taken, they are decoded newest first until one decodes; that one stands
// and the older ones never matter.
//
// Memory: the live forms, each with the payload text it came from and up to
// kPendingPuts puts not yet decoded (a put whose payload or event id is
// longer than kLongestPending is decoded at once), and the entries of up to
// kSpareForms deleted forms kept for reuse.
class Replay {
 public:
  Replay() = default;
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  // The next row of the log.
  void Apply(const LogRow& row);

  // The live forms after the rows so far; the replay is empty afterwards.
  LiveForms TakeForms();

  // How many puts of a form wait undecoded at most.
  static constexpr std::size_t kPendingPuts = 8;
  // The longest payload or event id a waiting put may have.
  static constexpr std::size_t kLongestPending = 256;

 private:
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

  // A content.delete of form id.
  void Delete(std::string_view id);
  // A content.put of form id.
  void Put(std::string_view id, const LogRow& row);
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
};

}  // namespace velm::ledger

#endif  // VELM_LEDGER_REPLAY_H_
