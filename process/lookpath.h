// SPDX-License-Identifier: Apache-2.0
//
// Finding a bare program name on PATH, as a shell would, except that a match
// through a relative entry is refused instead of run.
#ifndef VELM_PROCESS_LOOKPATH_H_
#define VELM_PROCESS_LOOKPATH_H_

#include <string>

#include "status/status.h"

namespace velm::process::internal {

// The path of the program called name (which holds no '/'). The entries of
// PATH are tried in order, the system's default search path standing in for
// an unset PATH; the first one holding an executable regular file of that
// name decides. When that entry is relative ("." or any entry not beginning
// with '/', the empty entry meaning the working directory), the match is
// refused rather than passed over: running a program from the working
// directory because PATH happens to name it is never what the user meant.
// Errors: "exec <name>: executable file not found on PATH", or
// "exec <name>: found on PATH only through <entry>, which is relative and
// refused".
status::StatusOr<std::string> LookPath(const std::string& name);

}  // namespace velm::process::internal

#endif  // VELM_PROCESS_LOOKPATH_H_
