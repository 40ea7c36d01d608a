// SPDX-License-Identifier: MIT
#pragma once
// The byte image that the HEX loader fills and the operations write.

#include <array>
#include <cstdint>

namespace programmer {

struct MemoryImage {
  static constexpr std::size_t kSize = 8192;
  std::array<std::uint8_t, kSize> bytes{};
  std::int16_t nextAddress = 0;       // byte address after the last byte stored
  std::int16_t lastAddress = 0x07FF;  // last byte address loaded
  std::int16_t addressLimit = 2048;   // a record may not start at or above it
};

}  // namespace programmer
