// SPDX-License-Identifier: MIT
#include "common/text_input.h"

namespace common {

namespace {
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr int kLineLimit = 255;

// The value of a hexadecimal digit, or -1.
int hexDigitValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string_view LineBuffer::text() const {
  std::size_t length = 0;
  while (length < kSize && bytes[length] != 0) ++length;
  return {reinterpret_cast<const char*>(bytes.data()), length};
}

void TextInput::fail(std::string_view messageUtf8) {
  console_.printLine(messageUtf8);
  status.failed = true;
}

std::uint8_t TextInput::readChar(TextFile& file) {
  const platform::ByteRead r = file.reader->read();
  switch (r.kind) {
    case platform::ByteRead::Kind::byte:
      return r.value;
    case platform::ByteRead::Kind::end:
      file.atEnd = true;
      return 0;
    case platform::ByteRead::Kind::error:
      fail("ファイルリードエラー！");
      return 0;
  }
  return 0;
}

int TextInput::readLine(TextFile& file, LineEnd ends) {
  int count = 0;
  bool carriageReturnSeen = false;
  for (;;) {
    const std::uint8_t c = readChar(file);
    if (status.failed) return count;
    if (carriageReturnSeen) {
      if (c != kLineFeed) fail("ＬＦコードが有りません！");
      return count;
    }
    const auto position = static_cast<std::size_t>(count);
    if (c == kLineFeed && ends == LineEnd::crLfOrLf) {
      line.bytes[position] = 0;
      return count;
    }
    if (c == kCarriageReturn) {
      carriageReturnSeen = true;
      line.bytes[position] = 0;
    } else {
      line.bytes[position] = c;
      ++count;
    }
    if (count == kLineLimit) {
      fail("１行のデータが長すぎます！");
      return kLineLimit;
    }
    if (file.atEnd) {
      if (!carriageReturnSeen) line.bytes[static_cast<std::size_t>(count)] = 0;
      return count;
    }
  }
}

std::uint16_t parseHex4(const std::uint8_t* text) {
  std::uint16_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) break;
    value = static_cast<std::uint16_t>((value << 4) | digit);
  }
  return value;
}

std::uint16_t parseDecimal5(const std::uint8_t* text) {
  static constexpr std::uint16_t kWeights[] = {0, 1, 10, 100, 1000, 10000};
  int n = 0;
  while (n < 5 && text[n] != 0) ++n;
  std::uint16_t sum = 0;
  for (int i = 0; i < 6 && text[i] != 0 && n > 0; ++i, --n) {
    const auto digit = static_cast<std::uint16_t>(text[i] - '0');
    sum = static_cast<std::uint16_t>(sum + digit * kWeights[n]);
  }
  return sum;
}

}  // namespace common
