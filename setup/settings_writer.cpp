// SPDX-License-Identifier: MIT
#include "setup/settings_writer.h"

#include <span>

namespace setup {

namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

std::string decimalText(std::uint16_t value) { return std::to_string(value); }

// Four upper-case hexadecimal digits, most significant first.
std::array<char, 4> formatHex4(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 4> digits{};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const unsigned shift = 12U - 4U * static_cast<unsigned>(i);
    digits[i] = kDigits[(static_cast<unsigned>(value) >> shift) & 0xFU];
  }
  return digits;
}

}  // namespace

bool appendChar(OutputLine& line, std::uint8_t ch) {
  if (line.fill >= OutputLine::kSize) return false;
  line.bytes[line.fill] = ch;
  ++line.fill;
  return true;
}

void appendText(OutputLine& line, std::string_view text) {
  for (const char c : text) {
    if (!appendChar(line, static_cast<std::uint8_t>(c))) return;
  }
}

bool writeLine(OutputLine& line, platform::NewFile& file, platform::Console& console) {
  appendChar(line, kCarriageReturn);
  appendChar(line, kLineFeed);
  appendChar(line, 0);
  line.fill = 0;
  std::size_t length = 0;
  while (length < OutputLine::kSize && line.bytes[length] != 0) ++length;
  if (!file.write(std::span<const std::uint8_t>(line.bytes.data(), length))) {
    console.printLine("ファイルライトエラー！");
    return false;
  }
  return true;
}


bool writeSettingsLines(platform::NewFile& file, platform::Console& console,
                        std::uint16_t timerValue, std::uint16_t portAddress) {
  const std::array<char, 4> port = formatHex4(portAddress);
  OutputLine line;
  appendText(line, decimalText(timerValue));
  appendText(line, platform::toCp932(kTimerComment));
  if (!writeLine(line, file, console)) return false;
  appendText(line, std::string_view(port.data(), port.size()));
  appendText(line, platform::toCp932(kPortComment));
  if (!writeLine(line, file, console)) return false;
  appendText(line, platform::toCp932(kDosVComment));
  if (!writeLine(line, file, console)) return false;
  appendText(line, platform::toCp932(kPc98Comment));
  return writeLine(line, file, console);
}

}  // namespace setup
