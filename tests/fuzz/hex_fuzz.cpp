// SPDX-License-Identifier: MIT
// Fuzzes the Intel HEX loader with arbitrary file contents: it must not fault,
// must stay inside the image and must leave its addresses consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/text_input.h"
#include "platform/console.h"
#include "programmer/hex_loader.h"
#include "programmer/memory_image.h"
#include "tests/support/doubles.h"
#include "tests/fuzz/require.h"

using fuzzing::require;

// Byte 0, bit 0: the small device's limit of 1024 (else 2048); bit 1: an
// EEPROM of 64 or 128 bytes is written (else the flash). The rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::istringstream keyboard;
  std::ostringstream screen;
  platform::Console console(keyboard, screen, platform::Encoding::utf8);
  common::TextInput input(console);
  common::TextFile file{std::make_unique<testsupport::StringReader>(
                            std::string(reinterpret_cast<const char*>(data + 1), size - 1)),
                        false};
  programmer::MemoryImage image;
  if ((data[0] & 1) != 0) image.addressLimit = 1024;
  const int memoryBytes = (data[0] & 2) != 0 ? image.addressLimit / 16 : image.addressLimit;

  const bool loaded = programmer::loadHexFile(input, file, "fuzz.hex", image, memoryBytes, console);

  require(loaded == !input.status.failed);
  require(input.line.at(common::LineBuffer::kSize - 1) == 0);
  // Nothing is ever stored beyond the memory.
  require(image.nextAddress >= 0 && image.nextAddress <= memoryBytes);
  for (std::size_t a = static_cast<std::size_t>(image.nextAddress); a < image.bytes.size(); ++a) {
    require(image.bytes[a] == 0xFF);
  }
  if (loaded) {
    require(image.nextAddress == 0 ? image.lastAddress == 0x07FF
                                   : image.lastAddress == image.nextAddress - 1);
  } else {
    require(image.lastAddress == 0x07FF || image.lastAddress < image.nextAddress);
  }
  return 0;
}
