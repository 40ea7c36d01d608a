// SPDX-License-Identifier: MIT
#pragma once
// Line-by-line reading of files opened in binary mode, with the failure
// record shared by every reader of a run.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/console.h"
#include "platform/files.h"

namespace common {

// Set by any reader that reports a failure; never cleared during a run.
struct InputStatus {
  bool failed = false;
};

// One open input file with its own end-of-file flag.
struct TextFile {
  std::unique_ptr<platform::ByteReader> reader;
  bool atEnd = false;
};

// The line most recently read: its bytes without CR LF, NUL-terminated.
// Position 255 stays NUL for the whole run.
struct LineBuffer {
  static constexpr std::size_t kSize = 256;
  std::array<std::uint8_t, kSize> bytes{};

  std::uint8_t at(std::size_t position) const { return bytes[position]; }
  // The text up to the first NUL.
  std::string_view text() const;
};

// What ends a line: the settings file takes CR LF only; the HEX reader
// takes a lone line feed as well, as files written on Linux have it.
enum class LineEnd { crLf, crLfOrLf };

// The readers of one run: its failure record and its line buffer.
class TextInput {
 public:
  explicit TextInput(platform::Console& console) : console_(console) {}

  std::uint8_t readChar(TextFile& file);
  // Reads one line into `line`; returns the number of bytes stored.
  int readLine(TextFile& file, LineEnd ends = LineEnd::crLf);
  // Prints the message line and records the failure.
  void fail(std::string_view messageUtf8);

  InputStatus status;
  LineBuffer line;

 private:
  platform::Console& console_;
};

// Up to four hexadecimal digits from the start of a NUL-terminated text.
std::uint16_t parseHex4(const std::uint8_t* text);
// Up to five decimal digits by place value, wrapping modulo 65536.
std::uint16_t parseDecimal5(const std::uint8_t* text);

}  // namespace common
