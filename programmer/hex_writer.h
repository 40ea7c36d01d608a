// SPDX-License-Identifier: MIT
#pragma once
// Intel HEX text of a memory read from the chip.

#include <cstdint>
#include <span>
#include <string>

namespace programmer {

struct HexText {
  std::string text;
  std::size_t dataBytes = 0;  // bytes in its data records
};

// Data records of 16 bytes from address 0, each line ended by CR LF, then
// the end-of-file record. Records at the end that hold only 0xFF are left
// out, down to the first one, which always stands: a file without data
// would not load. Nothing is left out before a record that holds data.
HexText intelHex(std::span<const std::uint8_t> memory);

}  // namespace programmer
