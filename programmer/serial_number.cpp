// SPDX-License-Identifier: MIT
#include "programmer/serial_number.h"

#include <span>

namespace programmer {

namespace {

// More digits than a four-byte number has: a file longer than this is not
// a counter.
constexpr std::size_t kMaxCounterBytes = 32;

std::optional<std::string> readSmallFile(platform::FileSystem& files, const std::string& name) {
  const std::unique_ptr<platform::ByteReader> reader = files.openRead(name);
  if (!reader) return std::nullopt;
  std::string text;
  for (;;) {
    const platform::ByteRead got = reader->read();
    if (got.kind == platform::ByteRead::Kind::end) return text;
    if (got.kind == platform::ByteRead::Kind::error || text.size() >= kMaxCounterBytes) return std::nullopt;
    text.push_back(static_cast<char>(got.value));
  }
}

std::uint64_t limitOf(std::uint8_t width) { return (std::uint64_t{1} << (8U * width)) - 1; }

}  // namespace

std::optional<std::uint64_t> parseCounter(const std::string& text) {
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  if (end > 0 && text[end - 1] == '\r') --end;
  if (end == 0 || end > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return value;
}

std::optional<SerialCounter> SerialCounter::open(platform::FileSystem& files, const SerialNumberOption& option,
                                                 std::size_t eepromBytes, platform::Console& console) {
  if (std::size_t{option.address} + option.width > eepromBytes) {
    console.printLine("シリアル番号の位置が ＥＥ-ＰＲＯＭ の範囲外です ！");
    return std::nullopt;
  }
  const std::optional<std::string> text = readSmallFile(files, option.counterFile);
  if (!text) {
    console.printLine("シリアル番号ファイルが読めません ！");
    return std::nullopt;
  }
  const std::optional<std::uint64_t> next = parseCounter(*text);
  if (!next) {
    console.printLine("シリアル番号ファイルの内容に誤りが有ります ！");
    return std::nullopt;
  }
  SerialCounter counter(files, option, 0);
  counter.next_ = *next;
  if (!counter.nextFits()) {
    console.printLine("シリアル番号が指定のバイト数に入りません ！");
    return std::nullopt;
  }
  if (!counter.store(*next)) {
    console.printLine("シリアル番号ファイルに書き込めません ！");
    return std::nullopt;
  }
  return counter;
}

bool SerialCounter::nextFits() const { return next_ <= limitOf(option_->width); }

bool SerialCounter::store(std::uint64_t value) {
  const std::unique_ptr<platform::NewFile> file = files_->createReplacing(option_->counterFile);
  if (!file) return false;
  const std::string text = std::to_string(value) + "\n";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return file->write(std::span(bytes, text.size())) && file->commit() == platform::CommitResult::done;
}

bool SerialCounter::advance() {
  if (!store(next_ + 1)) return false;
  ++next_;
  return true;
}

std::string serialBytes(const SerialNumberOption& option, std::uint32_t value) {
  std::string bytes;
  for (std::uint8_t i = 0; i < option.width; ++i) {
    const unsigned shift = 8U * (option.bigEndian ? option.width - 1U - i : i);
    bytes.push_back(static_cast<char>((value >> shift) & 0xFFU));
  }
  return bytes;
}

bool writeSerialNumber(ChipInstructions& link, const SerialNumberOption& option, std::uint32_t value) {
  const std::string bytes = serialBytes(option, value);
  link.enterProgramming();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    link.writeEeprom(static_cast<std::uint16_t>(option.address + i), static_cast<std::uint8_t>(bytes[i]));
  }
  bool same = true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    same = link.readEeprom(static_cast<std::uint16_t>(option.address + i)) == static_cast<std::uint8_t>(bytes[i]) &&
           same;
  }
  return same;
}

}  // namespace programmer
