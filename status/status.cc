// SPDX-License-Identifier: Apache-2.0
#include "status/status.h"

namespace velm::status {

Status::Status(Code code, std::string message) : code_(code), message_(std::move(message)) {
  // An OK status never carries a message; a failure asked for with kOk is
  // still a failure.
  if (code_ == Code::kOk) code_ = Code::kInternal;
}

}  // namespace velm::status
