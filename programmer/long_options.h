// SPDX-License-Identifier: MIT
#pragma once
// kornwick's own long options ("--name" or "--name=value", "--name value"),
// taken from the front of the command line, before the options and the file name.
// Taking stops at the first argument that is not a known long option, or
// after "--"; everything from there keeps its usual meaning.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace programmer {

// Where a serial number goes (--serial ADDR:FILE) and how it is laid out.
struct SerialNumberOption {
  std::uint16_t address = 0;   // the first EEPROM byte
  std::string counterFile;     // holds the next number, in decimal
  std::uint8_t width = 2;      // --serial-width: bytes, 1 to 4
  bool bigEndian = false;      // --serial-order be: the highest byte first
};

// What the long options ask of a run. Each field is set only by its option.
struct LongOptions {
  bool help = false;     // --help: the usage with these options, nothing else
  bool version = false;  // --version: the version line, nothing else
  bool fast = false;     // --fast: flash and EEPROM writes in the chip's own pace
  bool repeat = false;          // --repeat: the same operation on board after board
  bool stopOnFailure = false;   // --stop-on-failure: a failed board ends the batch
  bool serialGiven = false;     // --serial
  SerialNumberOption serial;    // --serial, --serial-width, --serial-order
  bool read = false;       // --read: copy the flash (/d: the EEPROM) into the file
  bool overwrite = false;  // --overwrite: --read may replace an existing file
  bool yes = false;        // --yes: the confirmations are answered 1
  std::string result;      // --result FILE: the run's outcome as JSON; empty for none
};

// The long options and the arguments left for the usual command line,
// or why the long options cannot be taken (one line for the console).
struct TakenArguments {
  LongOptions options;
  std::vector<std::string_view> remaining;
  std::optional<std::string> refusal;
};

TakenArguments takeLongOptions(std::span<const std::string_view> arguments);

// The long options' part of the usage text, one line each.
void printLongOptionsUsage(platform::Console& console);

// The program's name and version, one line.
void printVersion(platform::Console& console);

}  // namespace programmer
