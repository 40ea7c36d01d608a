// SPDX-License-Identifier: MIT
#pragma once
// Assembling and writing the four lines of kornwick.ini, in code page 932
// bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/files.h"

namespace setup {

// The line being assembled: its text, CR LF and a terminating NUL all enter
// through appendChar, so at most 250 bytes of text fit.
struct OutputLine {
  static constexpr std::size_t kSize = 253;
  std::array<std::uint8_t, kSize> bytes{};
  std::size_t fill = 0;
};

// Stores `ch` and returns true, or returns false when all positions are taken.
bool appendChar(OutputLine& line, std::uint8_t ch);
// Appends the bytes of `text` one by one; the first refused byte ends it.
void appendText(OutputLine& line, std::string_view text);
// Ends the line with CR LF and NUL, empties it for the next line, and writes
// the bytes before the NUL. On a failed write prints "ファイルライトエラー！"
// and returns false.
bool writeLine(OutputLine& line, platform::NewFile& file, platform::Console& console);

// The comment texts of the settings file (UTF-8; written in code page 932).
inline constexpr std::string_view kTimerComment = "\t\t; タイマー基準値(１０進数 最大 65000 )";
inline constexpr std::string_view kPortComment = "\t\t; ポートアドレス(１６進数 ４桁 )";
inline constexpr std::string_view kDosVComment = "\t\t; DOS/V は　0278, 0378, 03BC のどれか";
inline constexpr std::string_view kPc98Comment = "\t\t; PC9801,9821 は 0040, 0140";

// Writes the four lines for the timer value and the port address; stops at
// the first line whose write fails and returns false.
bool writeSettingsLines(platform::NewFile& file, platform::Console& console,
                        std::uint16_t timerValue, std::uint16_t portAddress);

}  // namespace setup
