// SPDX-License-Identifier: MIT
#pragma once
// The two chips the programmer knows, as a read of the whole chip needs
// them: name, signature and memory sizes. /1 chooses the AT90S1200.

#include <array>
#include <cstdint>
#include <string_view>

namespace programmer {

struct ChipKind {
  std::string_view name;
  std::array<std::uint8_t, 3> signature;
  int flashBytes;
  int eepromBytes;
};

inline constexpr ChipKind kAt90s2313{"AT90S2313", {0x1E, 0x91, 0x01}, 2048, 128};
inline constexpr ChipKind kAt90s1200{"AT90S1200", {0x1E, 0x90, 0x01}, 1024, 64};

inline constexpr const ChipKind& chipKind(bool smallDevice) {
  return smallDevice ? kAt90s1200 : kAt90s2313;
}

}  // namespace programmer
