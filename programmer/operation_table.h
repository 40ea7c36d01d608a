// SPDX-License-Identifier: MIT
#pragma once
// The programmer's operations in one table: the option letter that asks for
// each, whether it reads the input file, its line of the usage text and what
// it runs.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "programmer/chip_session.h"
#include "programmer/run_options.h"
#include "programmer/run_state.h"

namespace programmer {

struct Operation {
  char letter;                     // after "/", lower case; 0 for the run without an option
  std::uint8_t RunOptions::*flag;  // set by the letter; none for the run without an option
  bool needsFile;                  // reads the input file
  std::uint8_t usagePosition;      // where its line stands in the usage text
  const char* usageLine;
  int (*run)(RunState& run, ChipSession session);
  std::string_view name;           // in the run's record
};

inline constexpr std::size_t kOperationCount = 7;

// In the order the run looks at them; the first is the flash write that a
// run without an operation option makes.
std::span<const Operation> operations();

// The operation the options ask for: the flagged one, or the flash write
// when none is (at most one is: a run with more is refused).
const Operation& chosenOperation(const RunOptions& options);

// The read that --read asks for: of the EEPROM with /d, of the flash
// without; nullptr when another operation is asked for as well.
const Operation* readingOperation(const RunOptions& options);

}  // namespace programmer
