#pragma once
// Interrupts on the command line: the first Ctrl-C (or a termination request) sets the run's
// cancel state, so the run stops at its next cancellation point and cleans up; a second one
// ends the program at once, after removing the temporary files of the outputs not yet
// written (common/atomic_file.h), so that no output is left half-written and no temporary
// file stays behind.

#include "common/cancel.h"

namespace zelk::cli {

// Sends interrupts to this run's cancel state from now on.
void installInterruptHandler(CancelState& run);

// For a program that has no run to cancel: an interrupt ends it at once, after removing the
// temporary files of the outputs not yet written.
void installCleanupOnInterrupt();

}  // namespace zelk::cli
