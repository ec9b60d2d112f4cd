// SPDX-License-Identifier: Apache-2.0
//
// Reading a ledger's log the plain way, as the oracle that render's fast
// reading (ledger::LogReader and ledger::Replay) is held to, and the fast
// reading itself as render runs it, fed in pieces of chosen sizes.
#ifndef VELM_TESTS_SUPPORT_REFERENCE_LOG_H_
#define VELM_TESTS_SUPPORT_REFERENCE_LOG_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "ledger/replay.h"

namespace velm::testsupport {

// The live forms of log, read the plain way: every line, cut at "\n", goes
// through the JSON parser (LogRowDecoder::Decode, which trims it first), and
// every put is decoded as it comes, into an ordered map.
ledger::LiveForms ReferenceReplay(std::string_view log);

// The live forms of log as render reads it: a LogReader feeding a Replay,
// given the log in pieces of the sizes in pieces (the last one repeated;
// empty: the whole log at once).
ledger::LiveForms ReplayInPieces(std::string_view log, const std::vector<std::size_t>& pieces = {});

}  // namespace velm::testsupport

#endif  // VELM_TESTS_SUPPORT_REFERENCE_LOG_H_
