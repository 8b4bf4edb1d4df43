#pragma once
// Interrupts on the command line: the first Ctrl-C (or a termination request) sets the run's
// cancel state, so the run stops at its next cancellation point and cleans up; a second one
// ends the program at once.

#include "common/cancel.h"

namespace zelk::cli {

// Sends interrupts to this run's cancel state from now on.
void installInterruptHandler(CancelState& run);

}  // namespace zelk::cli
