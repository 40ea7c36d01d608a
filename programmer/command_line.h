// SPDX-License-Identifier: MIT
#pragma once
// The programmer's arguments: options and the input file name rule.

#include <span>
#include <string_view>

#include "platform/console.h"
#include "programmer/run_options.h"

namespace programmer {

// Takes the arguments in order: each as its first 19 characters, an
// option ("/" first) applied to the options, any other building the file
// name (a name whose part before "." is longer than eight characters prints
// the failure line and refuses the run).
void readArguments(std::span<const std::string_view> arguments, RunOptions& options,
                   FileName& fileName, platform::Console& console);

}  // namespace programmer
