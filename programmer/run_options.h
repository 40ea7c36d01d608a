// SPDX-License-Identifier: MIT
#pragma once
// What the command line asks of one run, and the input file name.

#include <array>
#include <cstdint>
#include <string_view>

namespace programmer {

struct RunOptions {
  std::uint8_t erase = 0;           // /e
  std::uint8_t eepromWrite = 0;     // /d
  std::uint8_t eepromVerify = 0;    // /g
  std::uint8_t lockBits = 0;        // /l
  std::uint8_t signature = 0;       // /s
  std::uint8_t flashVerify = 0;     // /v
  std::uint8_t ignoreMismatch = 0;  // /t
  std::uint8_t smallDevice = 0;     // /1
  std::uint8_t operationCount = 0;  // 0 flash write, 1 the flagged one, 2+ refused
};

// 13 characters and a terminating NUL.
struct FileName {
  std::array<char, 14> chars{};
  std::string_view text() const;
};

}  // namespace programmer
