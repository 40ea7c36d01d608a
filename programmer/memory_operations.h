// SPDX-License-Identifier: MIT
#pragma once
// Writing and verifying the flash and the EEPROM from a loaded HEX image.

#include "programmer/chip_session.h"
#include "programmer/memory_image.h"
#include "programmer/run_options.h"

namespace programmer {

// Show the extent of the image, confirm, write every word, then read every
// word back and compare; with /v only the comparison. 0 after the closing
// line of the verify or a cancelled confirmation, 1 after an odd byte count
// or a mismatch (unless /t).
// `fast` (--fast): the chip's own pace, only the bytes that differ written,
// and a flash that needs an erase refused before anything is written.
int flashOperation(const MemoryImage& image, const RunOptions& options, bool fast,
                   ChipSession session);

// The same for the EEPROM, byte by byte; /g only compares.
int eepromOperation(const MemoryImage& image, const RunOptions& options, bool fast,
                    ChipSession session);

}  // namespace programmer
