// SPDX-License-Identifier: MIT
#pragma once
// Short values read from text: an adapter setting's numbers (a line, a
// baud rate, an SCK rate) and a sysfs attribute's, and the user's text as a
// refusal echoes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// 1 to `mostDigits` decimal digits and nothing else, as their value.
std::optional<std::uint32_t> decimalValue(std::string_view text, std::size_t mostDigits);

// The user's text as any console can show it: printable ASCII only (other
// bytes become '?'), cut short after 32 bytes with "...".
std::string echoed(std::string_view text);

}  // namespace platform
