// SPDX-License-Identifier: MIT
// Fuzzes the settings reader with arbitrary file contents: it must not fault,
// must keep the line buffer terminated and must keep the derived fields
// consistent with what it applied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/settings.h"
#include "common/text_input.h"
#include "platform/console.h"
#include "tests/support/doubles.h"
#include "tests/fuzz/require.h"

using fuzzing::require;

// The first byte chooses the console's encoding; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto encoding = (data[0] & 1) != 0 ? platform::Encoding::shiftJis : platform::Encoding::utf8;
  std::istringstream keyboard;
  std::ostringstream screen;
  platform::Console console(keyboard, screen, encoding);
  common::TextInput input(console);
  common::TextFile file{std::make_unique<testsupport::StringReader>(
                            std::string(reinterpret_cast<const char*>(data + 1), size - 1)),
                        false};
  common::TimingCounts timing;
  common::PortConfig port;
  common::loadSettings(input, file, timing, port, console);

  require(input.line.at(common::LineBuffer::kSize - 1) == 0);
  const auto fine = timing.timerBase < 10 ? 1 : static_cast<int>(timing.timerBase / 10U);
  require(timing.fineCount == static_cast<std::int16_t>(fine));
  if (port.dataPort == 0x0040) {
    require(port.statusPort == 0x0042 && port.inputMask == 0x04 && port.inputShift == 2);
  } else {
    require(port.statusPort == static_cast<std::uint16_t>(port.dataPort + 1));
    require(port.inputMask == 0x80 && port.inputShift == 7);
  }
  return 0;
}
