// SPDX-License-Identifier: MIT
#pragma once
// The chip image file: a fixed-size record that the front maps into
// memory, so every byte the chip stores is in the file at once, even if the
// program is killed.
//
// Image file (2194 bytes, little-endian):
//   0    8  magic "AT90SIMG"
//   8    4  format version, 2
//   12   1  chip: 0x90 AT90S1200, 0x91 AT90S2313 (its second signature byte)
//   13   3  reserved, 0
//   16 2048 flash, byte address order (the AT90S1200 uses the first 1024)
//   2064 128 EEPROM (the AT90S1200 uses the first 64)
//   2192 1  lock mode: 1 none, 2 LB1 programmed (writing disabled),
//           3 LB1 and LB2 programmed (writing and reading disabled)
//   2193 1  LB2: 0 not programmed, 1 programmed (also alone, protecting nothing)
// Version 1 (2193 bytes) had no LB2 byte; it is refused, not converted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "emulator/chip/chip.h"

namespace emulator {

inline constexpr std::array<char, 8> kImageMagic{'A', 'T', '9', '0', 'S', 'I', 'M', 'G'};
inline constexpr std::uint8_t kImageVersionNumber = 2;
inline constexpr std::array<std::uint8_t, 4> kImageVersion{kImageVersionNumber, 0, 0, 0};  // little-endian

struct ImageFile {
  std::array<char, 8> magic;
  std::array<std::uint8_t, 4> version;
  std::uint8_t chip;
  std::array<std::uint8_t, 3> reserved;
  ChipMemory memory;
};

static_assert(std::is_trivially_copyable_v<ImageFile>);
static_assert(offsetof(ImageFile, memory) == 16);
static_assert(sizeof(ImageFile) == 2194);

inline ImageFile erasedImage(ChipType chip) {
  ImageFile image{};
  image.magic = kImageMagic;
  image.version = kImageVersion;
  image.chip = chipFacts(chip).imageCode;
  image.memory = erasedMemory();
  return image;
}

// The format version of a file that starts with the image magic, as a
// number (for the message about an image of another version).
inline std::uint32_t imageVersionOf(const ImageFile& image) {
  return static_cast<std::uint32_t>(image.version[0]) | static_cast<std::uint32_t>(image.version[1]) << 8 |
         static_cast<std::uint32_t>(image.version[2]) << 16 | static_cast<std::uint32_t>(image.version[3]) << 24;
}

// The chip of a valid image, nothing for a file that is not one.
inline std::optional<ChipType> imageChip(const ImageFile& image) {
  if (image.magic != kImageMagic || image.version != kImageVersion) return std::nullopt;
  const ChipMemory& m = image.memory;
  if (m.lockMode < 1 || m.lockMode > 3 || m.lockBit2 > 1) return std::nullopt;
  if (m.lockMode == 3 && m.lockBit2 == 0) return std::nullopt;  // mode 3 is LB1 and LB2
  return chipWithImageCode(image.chip);
}

}  // namespace emulator
