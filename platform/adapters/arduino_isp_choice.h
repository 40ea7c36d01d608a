// SPDX-License-Identifier: MIT
#pragma once
// The Arduino running the ISP example sketch, as KORNWICK_ADAPTER names it:
//
//   arduinoisp:PORT[,baud=RATE]    (stk500v1:PORT[,baud=RATE] is the same)
//
// PORT is the path of the serial port (/dev/ttyACM0 for an Uno, /dev/ttyUSB0
// for a board with a CH340 bridge); RATE is the sketch's baud rate, 19200
// unless given, one of 9600, 19200, 38400, 57600 and 115200.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/adapters/choice_parse.h"

namespace platform {

inline constexpr std::uint32_t kArduinoIspDefaultBaud = 19200;

struct ArduinoIspChoice {
  std::string port;
  std::uint32_t baud = kArduinoIspDefaultBaud;
  bool operator==(const ArduinoIspChoice&) const = default;
};

using ArduinoIspParse = ChoiceParse<ArduinoIspChoice>;

// Reads what follows the prefix that named the kind (arduinoisp:,
// stk500v1: or avrisp:, which the table of kinds has found), the prefix
// kept for the messages; the failure line is in the form of every
// KORNWICK_ADAPTER refusal.
ArduinoIspParse parseArduinoIspChoice(std::string_view prefix, std::string_view rest);

}  // namespace platform
