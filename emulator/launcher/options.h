// SPDX-License-Identifier: MIT
#pragma once
// The launcher's command line: options with their values, and the command.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emulator/chip.h"
#include "emulator/emulation.h"
#include "emulator/gpio_chip.h"
#include "emulator/records.h"

namespace emulator::launcher {

struct Options {
  std::optional<ChipType> chip;
  Profile profile = Profile::volts5;
  std::optional<std::string> image;  // none: a temporary image
  std::string trace;                 // empty: no trace
  std::string report;                // empty: the report goes to standard error
  bool quiet = false;
  std::uint16_t port = 0x0378;
  Adapter adapter = Adapter::parallelPort;
  GpioWiring gpioWiring;
  FaultPlan faults;
  bool faultsGiven = false;
  unsigned faultItems = 0;  // the FaultItem bits the --fault options set
  std::string loadFlash;
  std::string loadEeprom;
  std::string saveFlash;
  std::string saveEeprom;
  std::optional<std::uint8_t> lockMode;
  std::vector<std::string> command;
};

enum class Request { run, help, version };

struct ParsedCommandLine {
  Request request = Request::run;
  Options options;
  std::string error;  // a usage error when not empty
};

// Parses the arguments after the program name.
ParsedCommandLine parseCommandLine(std::span<const char* const> args);

// The parts of a fault plan, each of which one --fault item sets (rate=R
// sets both rates); none may be given twice.
enum FaultItem : unsigned {
  kFlipRead = 1U << 0,
  kFlipBit = 1U << 1,
  kLostWrite = 1U << 2,
  kFlipRate = 1U << 3,
  kLostRate = 1U << 4,
  kSeed = 1U << 5,
  kMisoStuck = 1U << 6,
};

// Parses one --fault value into `plan`, noting in `given` the items set (by
// this and earlier values); a message when it is wrong.
std::optional<std::string> parseFaults(const std::string& text, FaultPlan& plan, unsigned& given);

// Short usage for errors, and the whole help text.
extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace emulator::launcher
