// SPDX-License-Identifier: MIT
#pragma once
// A USBasp as KORNWICK_ADAPTER names it: usbasp[:sck=HZ][,serial=S].

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/adapters/choice_parse.h"

namespace platform {

// A USBasp: the SCK rate the user named (else the backend chooses) and the
// serial string that picks one of several.
struct UsbaspSettings {
  std::optional<std::uint32_t> sckHertz;
  std::optional<std::string> serial;
  bool operator==(const UsbaspSettings&) const = default;
};

// The SCK rates of the USBasp firmware's table in hertz, slowest first; the
// firmware's option number of rate i is i + 1.
inline constexpr std::uint32_t kUsbaspSckRates[] = {500,   1000,  2000,   4000,   8000,   16000,
                                                    32000, 93750, 187500, 375000, 750000, 1500000};

using UsbaspParse = ChoiceParse<UsbaspSettings>;

// Reads what follows "usbasp" (in any case).
UsbaspParse parseUsbaspChoice(std::string_view rest);

}  // namespace platform
