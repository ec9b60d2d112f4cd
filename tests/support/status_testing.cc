// SPDX-License-Identifier: Apache-2.0
#include "tests/support/status_testing.h"

namespace velm::testsupport {

// Maps a status code to its enumerator's spelling for failure messages. A value outside the listed
// enumerators matches no case and reaches the last return, so the caller still gets printable
// text.
std::string_view CodeName(status::Code code) {
  switch (code) {
    case status::Code::kOk:
      return "kOk";
    case status::Code::kInvalidArgument:
      return "kInvalidArgument";
    case status::Code::kNotFound:
      return "kNotFound";
    case status::Code::kIoError:
      return "kIoError";
    case status::Code::kDataLoss:
      return "kDataLoss";
    case status::Code::kToolFailed:
      return "kToolFailed";
    case status::Code::kInternal:
      return "kInternal";
  }
  return "an unknown code";
}

}  // namespace velm::testsupport
