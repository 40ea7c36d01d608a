// SPDX-License-Identifier: MIT
#pragma once
// Intel HEX for the chip's memories: read with every checksum checked, and
// written as 16-byte data records with CR LF line ends, trailing 0xFF bytes
// left out, and the end record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emulator::launcher {

// The bytes of one data record, at their absolute address.
struct HexChunk {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
  std::size_t line;
};

struct HexContent {
  std::vector<HexChunk> chunks;
  std::string error;  // "line N: ..." when the text is not valid Intel HEX
};

// Data (00), end of file (01), extended segment (02) and linear (04)
// address records; start address records (03, 05) are skipped. Lines may
// end in LF or CR LF; what follows the end record is ignored.
HexContent parseHex(std::string_view text);

// An erased memory of `size` bytes (all 0xFF) holding the chunks; nothing,
// with a message naming the line, when a chunk lies beyond it.
std::optional<std::vector<std::uint8_t>> hexToMemory(const std::vector<HexChunk>& chunks, std::size_t size,
                                                     std::string& error);

std::string formatHex(std::span<const std::uint8_t> memory);

// Reads and parses a HEX file (a regular file, opened so that it cannot
// block); `error` is the whole message on failure.
std::optional<std::vector<HexChunk>> readHexFile(const std::string& path, std::string& error);

}  // namespace emulator::launcher
