// SPDX-License-Identifier: Apache-2.0
//
// The stand-in ledger's carrier directory: its lock, its passphrase verifier
// and its append-only events file (layout in velm_standin.cc).
#ifndef VELM_TOOLS_STANDIN_CARRIER_H_
#define VELM_TOOLS_STANDIN_CARRIER_H_

#include <string>
#include <string_view>

#include "base/fileio.h"
#include "status/status.h"

namespace velm::standin {

// An open carrier, locked for as long as the object lives.
class Carrier {
 public:
  // For writing: creates the carrier directory (0700) when it is missing,
  // takes the exclusive lock, and checks passphrase against the verifier,
  // creating the verifier when the carrier has none yet.
  static status::StatusOr<Carrier> OpenForWrite(const std::string& dir,
                                                std::string_view passphrase);

  // For reading: takes the shared lock and checks passphrase. A missing
  // directory is the error "no ledger at <dir>"; an existing one that was
  // never written (no verifier, no events) opens as an empty log, with
  // nothing locked or created.
  static status::StatusOr<Carrier> OpenForRead(const std::string& dir, std::string_view passphrase);

  // Appends one event and makes it durable; returns its id. A torn last line
  // left by an interrupted append is cut off first.
  status::StatusOr<std::string> Append(std::string_view address, std::string_view verb,
                                       std::string_view payload);

  // Copies every complete event line, oldest first, to fd.
  status::Status CopyLog(int fd);

 private:
  std::string dir_;
  base::UniqueFd dir_fd_;
  base::UniqueFd lock_fd_;
};

// The messages for a passphrase that does not match and for a missing one.
inline constexpr const char* kWrongPassphrase = "wrong passphrase";
inline constexpr const char* kNoPassphrase = "VELM_PASSPHRASE is not set";

}  // namespace velm::standin

#endif  // VELM_TOOLS_STANDIN_CARRIER_H_
