// SPDX-License-Identifier: MIT
#pragma once
// The Intel HEX loader: data records with 16-bit addresses into the image.

#include <string_view>

#include "common/text_input.h"
#include "platform/console.h"
#include "programmer/memory_image.h"

namespace programmer {

// Fills the image with 0xFF, prints the source line with `name` (bytes
// printed unchanged) and loads every line longer than 11 characters as a
// record (a line ends with CR LF or a lone LF), up to the first shorter line
// or the end record. Checksums are checked; start-address records are
// skipped, extended-address records only while they hold zero. A byte
// beyond the `memoryBytes` of the memory written refuses the file, each such
// record named. False when a failure is recorded in input.status, also one
// left there before the load.
bool loadHexFile(common::TextInput& input, common::TextFile& file, std::string_view name,
                 MemoryImage& image, int memoryBytes, platform::Console& console);

}  // namespace programmer
