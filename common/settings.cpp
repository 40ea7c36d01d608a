// SPDX-License-Identifier: MIT
#include "common/settings.h"

#include <array>
#include <cstddef>

#include "common/format.h"

namespace common {

namespace {

bool isDecimal(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool isHex(std::uint8_t c) {
  return isDecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A run of digits, NUL-terminated, and how many were taken.
struct DigitRun {
  std::array<std::uint8_t, 6> digits{};
  int count = 0;
};

// Scans the line for a run of digits: characters for which `startsRun` does
// not hold are passed over; the run starts at the first for which it holds
// and goes on while `continues` holds, up to `limit` characters.
template <typename StartsRun, typename Continues>
DigitRun scanRun(const LineBuffer& line, StartsRun startsRun, Continues continues,
                 int limit) {
  DigitRun run;
  std::size_t i = 0;
  while (i < LineBuffer::kSize && line.at(i) != 0 && !startsRun(line.at(i))) ++i;
  while (i < LineBuffer::kSize && run.count < limit && line.at(i) != 0 &&
         (run.count == 0 ? startsRun(line.at(i)) : continues(line.at(i)))) {
    run.digits[static_cast<std::size_t>(run.count)] = line.at(i);
    ++run.count;
    ++i;
  }
  return run;
}

void applyTimerLine(const LineBuffer& line, TimingCounts& timing,
                    platform::Console& console) {
  const DigitRun run = scanRun(
      line, [](std::uint8_t c) { return c >= '1' && c <= '9'; }, isDecimal, 5);
  if (run.count == 0) return;
  const std::uint16_t t = parseDecimal5(run.digits.data());
  console.print(formatText("\n１．タイマー基準値 ------------ [ %5d ]\n",
                           static_cast<int>(static_cast<std::int16_t>(t))));
  timing.timerBase = t;
  timing.fineCount = static_cast<std::int16_t>(t < 10 ? 1 : t / 10);
}

// The port configuration for the adapter at `dataAddress`.
PortConfig portConfigFor(std::uint16_t dataAddress) {
  const platform::StatusLayout layout = platform::statusLayoutFor(dataAddress);
  return {dataAddress, platform::statusAddressFor(dataAddress), layout.misoMask(),
          layout.misoBit};
}

void applyPortLine(const LineBuffer& line, PortConfig& port,
                   platform::Console& console) {
  const DigitRun run = scanRun(line, isHex, isHex, 4);
  if (run.count != 4) return;
  const std::uint16_t p = parseHex4(run.digits.data());
  console.print(formatText("２．パラレルポートアドレス ---- [ %04xH ]\n\n", p));
  port = portConfigFor(p);
}

}  // namespace

void loadSettings(TextInput& input, TextFile& file, TimingCounts& timing,
                  PortConfig& port, platform::Console& console) {
  input.readLine(file);
  if (input.status.failed) return;
  applyTimerLine(input.line, timing, console);
  input.readLine(file);
  if (input.status.failed) return;
  applyPortLine(input.line, port, console);
}

}  // namespace common
