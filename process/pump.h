// SPDX-License-Identifier: Apache-2.0
//
// The pump: feeding a started child its input while draining both its
// outputs, with poll on one thread, so that no pipe fills up and stalls it.
#ifndef VELM_PROCESS_PUMP_H_
#define VELM_PROCESS_PUMP_H_

#include <cstddef>

#include "process/process.h"
#include "process/spawn.h"
#include "status/status.h"

namespace velm::process::internal {

// Writes child.Input to child.In and reads child.Out and child.Err until
// both reach end of file: standard output goes to out as it arrives, in
// chunks of up to 256 KiB; the first max_stderr bytes of standard error go
// to exit.Stderr, the rest is drained and dropped, and exit.StderrCut says
// so. A reader of the input that goes away early ends the feeding quietly,
// SIGPIPE being blocked while there is input to feed. Each descriptor is
// closed when it is done with.
// Once child.Ended is readable nothing more is fed, and the outputs are read
// until end of file, until they have been silent for a second, or for three
// seconds in all, whichever comes first, then closed: a process the child
// started and left behind may hold their write ends, or keep writing to
// them, for ever, while the child's own output is in the pipes by then.
// Fails only when poll, a read or a write fails otherwise.
status::Status Pump(Child& child, const OutputSink& out, ProcessExit& exit, std::size_t max_stderr);

}  // namespace velm::process::internal

#endif  // VELM_PROCESS_PUMP_H_
