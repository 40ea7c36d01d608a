// SPDX-License-Identifier: MIT
#pragma once
// The programmer's arguments: options and the input file name rule.

#include <span>
#include <string_view>

#include "platform/console.h"
#include "programmer/run_options.h"

namespace programmer {

// Each argument as the run receives it: its first 19 characters and a NUL.
struct WorkingCopy {
  std::array<char, 20> chars{};
};
WorkingCopy makeWorkingCopy(std::string_view argument);

// Applies one option argument ("/" first) to the options.
void applyOption(const WorkingCopy& argument, RunOptions& options);

// Builds the file name from one argument; prints the failure line and refuses
// the run for a name whose part before "." is longer than eight characters.
void applyFileName(const WorkingCopy& argument, FileName& fileName, RunOptions& options,
                   platform::Console& console);

// Takes the arguments in order.
void readArguments(std::span<const std::string_view> arguments, RunOptions& options,
                   FileName& fileName, platform::Console& console);

}  // namespace programmer
