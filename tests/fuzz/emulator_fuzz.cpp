// SPDX-License-Identifier: MIT
// Fuzzes the emulated chip and adapter with arbitrary data-register writes,
// status reads and waits: the model must not fault, flash bits may only be
// cleared and the lock mode may only rise until a chip erase, and the report
// must agree with the register written last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "emulator/target/target.h"
#include "tests/fuzz/require.h"

using fuzzing::require;

namespace {

constexpr std::uint16_t kData = 0x0378;
constexpr std::uint8_t kFlashFill = 0xA5;
constexpr std::uint8_t kResetLedBit = 0x10;

}  // namespace

// Byte 0 chooses the chip (bit 0) and the supply profile (bit 1). Then pairs
// of bytes: a value for the data register, and a step: bit 7 reads the status
// register after the write, bits 0-6 wait that many units of 8 us, and the
// value 0x7F waits 25 ms (long enough for enables, writes and erases).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  emulator::TargetOptions options;
  options.chip = (data[0] & 1) != 0 ? emulator::ChipType::at90s1200 : emulator::ChipType::at90s2313;
  options.profile = (data[0] & 2) != 0 ? emulator::Profile::volts3 : emulator::Profile::volts5;
  emulator::Target target(options);
  target.memory().flash.fill(kFlashFill);
  platform::PortOpening opened = target.ports().open(kData);
  require(opened.port != nullptr);
  platform::IoPort& port = *opened.port;
  platform::Clock& clock = target.clock();

  std::uint8_t last = 0;
  bool written = false;
  bool lockFell = false;
  std::uint8_t lockMode = target.memory().lockMode;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    last = data[i];
    written = true;
    port.write(kData, last);
    const std::uint8_t step = data[i + 1];
    if ((step & 0x80) != 0) static_cast<void>(port.read(kData + 1));
    const std::uint8_t units = step & 0x7F;
    clock.wait(units == 0x7F ? 200'000U : units * 64U);  // 125 ns iterations
    lockFell = lockFell || target.memory().lockMode < lockMode;
    lockMode = target.memory().lockMode;
  }

  const emulator::Report report = target.report();
  const emulator::ChipMemory& memory = target.memory();
  if (report.chipErases == 0) {
    for (const std::uint8_t byte : memory.flash) {
      require((byte & static_cast<std::uint8_t>(~kFlashFill)) == 0);
    }
    require(!lockFell);
  }
  require(memory.lockMode >= 1 && memory.lockMode <= 3);
  if (written) {
    require(report.dataRegister == last);
    require(report.ledOn == ((last & kResetLedBit) != 0));
    require(report.resetHeld == report.ledOn);
  }
  require(report.breaches.size() <= report.breachCount);
  return 0;
}
