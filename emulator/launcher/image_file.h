// SPDX-License-Identifier: MIT
#pragma once
// The chip image file as the launcher handles it: checked before a run,
// made when missing, and preset from the command line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/chip/chip.h"

namespace emulator::launcher {

struct ImageCheck {
  bool exists = false;
  ChipType chip = ChipType::at90s2313;  // the image's, or the one a new image gets
};

// Looks at the image without changing it: an existing file must be a
// regular file holding an image of the current format (of `wanted`, when
// given). Opened so that a FIFO or device name cannot block. On failure,
// `error` is the whole message.
std::optional<ImageCheck> checkImage(const std::string& path, std::optional<ChipType> wanted, std::string& error);

// What the command line sets in the image before the command.
struct ImageEdits {
  std::optional<std::vector<std::uint8_t>> flash;   // the chip's whole flash
  std::optional<std::vector<std::uint8_t>> eeprom;  // the chip's whole EEPROM
  std::optional<std::uint8_t> lockMode;
  bool any() const { return flash || eeprom || lockMode; }
};

// Makes a missing image (erased, then edited), written whole or not at all,
// or applies the edits to an existing one. When another launcher makes the
// same image meanwhile, that one is used. The chip of the image in `check`.
bool prepareImage(const std::string& path, std::optional<ChipType> wanted, const ImageEdits& edits,
                  ImageCheck& check, std::string& error);

// The chip's memory as the image holds it now.
std::optional<ChipMemory> readImageMemory(const std::string& path, std::string& error);

}  // namespace emulator::launcher
