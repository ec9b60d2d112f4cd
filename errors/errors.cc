// SPDX-License-Identifier: Apache-2.0
#include "errors/errors.h"

namespace velm::errors {

// Holds its cause by value, so it can be defined only once Error is complete.
struct Error::Rep {
  std::string Message;
  Error Cause;
};

const std::string& Error::Message() const {
  // Static, so the returned reference stays valid when there is no record.
  static const std::string kEmpty;
  return rep_ ? rep_->Message : kEmpty;
}

Error Error::Unwrap() const { return rep_ ? rep_->Cause : Error(); }

Error New(std::string message) {
  return Error(std::make_shared<const Error::Rep>(Error::Rep{std::move(message), Error()}));
}

Error Wrap(std::string message, Error cause) {
  return Error(
      std::make_shared<const Error::Rep>(Error::Rep{std::move(message), std::move(cause)}));
}

bool Is(const Error& err, const Error& target) {
  if (!target) return false;
  // The walk ends: a cause exists before its immutable wrapper, so chains have no cycles.
  for (Error e = err; e; e = e.Unwrap()) {
    if (e == target) return true;
  }
  return false;
}

}  // namespace velm::errors
