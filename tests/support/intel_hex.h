// SPDX-License-Identifier: MIT
#pragma once
// Intel HEX texts for tests: records with their checksums, whole files of
// data, and the bytes a text's data records hold. Free of any test
// framework, so the fuzz targets and the benchmark use it too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/format.h"

namespace testsupport {

inline const std::string kHexEndRecord = ":00000001FF\r\n";

// One record with its checksum and CR LF.
inline std::string hexRecord(unsigned address, std::span<const std::uint8_t> data,
                             unsigned type = 0) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFFU) + type;
  std::string text = common::formatText(":%02X%04X%02X", static_cast<unsigned>(data.size()),
                                        address, type);
  for (const std::uint8_t b : data) {
    text += common::formatText("%02X", static_cast<unsigned>(b));
    sum += b;
  }
  return text + common::formatText("%02X\r\n", (0x100U - (sum & 0xFFU)) & 0xFFU);
}

inline std::string hexRecord(unsigned address, const std::vector<std::uint8_t>& data,
                             unsigned type = 0) {
  return hexRecord(address, std::span<const std::uint8_t>(data), type);
}

// `bytes` from address 0 in records of 16 (the last one shorter), then the
// end-of-file record.
inline std::string hexFile(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kRecordBytes = 16;
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += kRecordBytes) {
    text += hexRecord(static_cast<unsigned>(at), bytes.subspan(at, std::min(kRecordBytes, bytes.size() - at)));
  }
  return text + kHexEndRecord;
}

// The bytes of the data records of a HEX text, over `size` bytes of 0xFF.
inline std::vector<std::uint8_t> hexImage(const std::string& hex, std::size_t size) {
  std::vector<std::uint8_t> image(size, 0xFF);
  std::size_t at = 0;
  while ((at = hex.find(':', at)) != std::string::npos) {
    const auto byteAt = [&](std::size_t p) {
      return static_cast<unsigned>(std::stoul(hex.substr(p, 2), nullptr, 16));
    };
    const unsigned count = byteAt(at + 1);
    const unsigned address = byteAt(at + 3) << 8 | byteAt(at + 5);
    if (byteAt(at + 7) == 0) {
      for (unsigned i = 0; i < count; ++i) {
        image.at(address + i) = static_cast<std::uint8_t>(byteAt(at + 9 + 2 * i));
      }
    }
    ++at;
  }
  return image;
}

}  // namespace testsupport
