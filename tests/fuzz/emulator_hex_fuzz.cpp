// SPDX-License-Identifier: MIT
// Fuzzes the launcher's Intel HEX reader with arbitrary file contents: it
// must not fault, must give either chunks or a message, and whatever memory
// it gives must come back the same through the writer and the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "emulator/launcher/hex_file.h"
#include "tests/fuzz/require.h"

using fuzzing::require;

// Byte 0, bit 0: a memory of 64 bytes (else 2048). The rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t memorySize = (data[0] & 1) != 0 ? 64 : 2048;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto content = emulator::launcher::parseHex(text);
  require(content.error.empty() || content.chunks.empty());
  if (!content.error.empty()) return 0;
  std::string error;
  const auto memory = emulator::launcher::hexToMemory(content.chunks, memorySize, error);
  require(memory.has_value() == error.empty());
  if (!memory) return 0;
  require(memory->size() == memorySize);
  const auto again = emulator::launcher::parseHex(emulator::launcher::formatHex(*memory));
  require(again.error.empty());
  require(emulator::launcher::hexToMemory(again.chunks, memorySize, error) == memory);
  return 0;
}
