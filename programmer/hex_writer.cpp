// SPDX-License-Identifier: MIT
#include "programmer/hex_writer.h"

#include <algorithm>

#include "common/format.h"

namespace programmer {

namespace {

constexpr std::size_t kRecordBytes = 16;

std::string dataRecord(std::size_t address, std::span<const std::uint8_t> data) {
  unsigned sum = static_cast<unsigned>(data.size() + (address >> 8) + (address & 0xFF));
  std::string line = common::formatText(":%02X%04X00", static_cast<unsigned>(data.size()),
                                        static_cast<unsigned>(address));
  for (const std::uint8_t byte : data) {
    line += common::formatText("%02X", byte);
    sum += byte;
  }
  return line + common::formatText("%02X\r\n", (0x100U - (sum & 0xFFU)) & 0xFFU);
}

}  // namespace

HexText intelHex(std::span<const std::uint8_t> memory) {
  std::size_t end = memory.size();
  while (end > kRecordBytes) {
    const std::size_t start = (end - 1) / kRecordBytes * kRecordBytes;
    const auto record = memory.subspan(start, end - start);
    if (!std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0xFF; })) break;
    end = start;
  }
  HexText hex;
  for (std::size_t at = 0; at < end; at += kRecordBytes) {
    const std::size_t length = std::min(kRecordBytes, end - at);
    hex.text += dataRecord(at, memory.subspan(at, length));
    hex.dataBytes += length;
  }
  hex.text += ":00000001FF\r\n";
  return hex;
}

}  // namespace programmer
