// SPDX-License-Identifier: MIT
#pragma once
// A programmer of the USBtiny family as KORNWICK_ADAPTER names it:
// usbtiny[:sck=MICROSECONDS][,serial=S].

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/adapters/choice_parse.h"

namespace platform {

// A USBtiny: the SCK period the user named (else the backend chooses) and
// the serial string that picks one of several.
struct UsbtinySettings {
  std::optional<std::uint8_t> sckMicroseconds;
  std::optional<std::string> serial;
  bool operator==(const UsbtinySettings&) const = default;
};

// The SCK periods a USBtiny takes, in microseconds.
inline constexpr std::uint8_t kUsbtinyShortestSck = 1;
inline constexpr std::uint8_t kUsbtinyLongestSck = 250;

using UsbtinyParse = ChoiceParse<UsbtinySettings>;

// Reads what follows "usbtiny" (in any case).
UsbtinyParse parseUsbtinyChoice(std::string_view rest);

}  // namespace platform
