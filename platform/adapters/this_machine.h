// SPDX-License-Identifier: MIT
#pragma once
// Runs a program's entry on the machine it was started on.

#include <span>
#include <string_view>

#include "platform/system.h"

namespace platform {

using ProgramEntry = int (*)(std::span<const std::string_view> arguments, System& system);

// First opens /dev/null onto any closed descriptor 0, 1 or 2 (status 1 when
// that fails). Signals that end the program run the platform's cleanup
// actions first, and SIGPIPE and SIGXFSZ are ignored (platform/fatal_signals.h).
// The console on standard input and output in the locale's encoding, the
// files of the current folder, the adapters that KORNWICK_ADAPTER chooses,
// the monotonic clock and the time of day; the arguments after the program
// name. When it first holds an adapter, the process takes real-time
// scheduling and locked memory where it may, and the finest timer slack
// (platform/realtime.h). Returns the entry's exit status, or 1
// after one line on the console when KORNWICK_ADAPTER cannot be used.
int runOnThisMachine(int argc, char** argv, ProgramEntry entry);

}  // namespace platform
