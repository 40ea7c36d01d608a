// SPDX-License-Identifier: MIT
#include "programmer/hex_loader.h"

#include <array>
#include <cstdint>

namespace programmer {

namespace {

constexpr int kShortestRecord = 12;  // the end-of-file record has 11 characters
constexpr std::size_t kCountAt = 1;
constexpr std::size_t kAddressAt = 3;
constexpr std::size_t kDataAt = 9;

constexpr std::string_view kMalformed = "ファイル異常！";

// A field of a record: its value, or not present when the line ends in it.
struct Field {
  bool present;
  std::uint16_t value;
};

// The value of `width` hexadecimal characters at `position`, as parseHex4
// reads them; nothing when one of them is the line's end.

Field readField(const common::LineBuffer& line, std::size_t position, std::size_t width) {
  std::array<std::uint8_t, 5> text{};
  for (std::size_t i = 0; i < width; ++i) {
    text[i] = line.at(position + i);
    if (text[i] == 0) return {false, 0};
  }
  return {true, common::parseHex4(text.data())};
}

std::int16_t before(std::int16_t address) { return static_cast<std::int16_t>(address - 1); }

// Decodes the record in input.line into the image; returns the number of
// data bytes stored, 0 to end the load.
int parseRecord(common::TextInput& input, MemoryImage& image) {
  const common::LineBuffer& line = input.line;
  if (line.at(0) != ':') {
    input.fail("’：’が有りません！");
    return 0;
  }
  const Field count = readField(line, kCountAt, 2);
  if (!count.present) {
    input.fail(kMalformed);
    return 0;
  }
  if (count.value == 0) {
    if (image.nextAddress == 0) {
      input.fail("ファイルデータが有りません！");
    } else {
      image.lastAddress = before(image.nextAddress);
    }
    return 0;
  }
  const Field addressField = readField(line, kAddressAt, 4);
  if (!addressField.present) {
    input.fail(kMalformed);
    return 0;
  }
  // Addresses compare as signed 16-bit numbers: 8000 and above are below 0.
  auto address = static_cast<std::int16_t>(addressField.value);
  if (address >= image.addressLimit) {
    if (image.nextAddress == 0) {
      input.fail("ファイルデータアドレス異常（E1）！");
    } else {
      image.lastAddress = before(image.nextAddress);
    }
    return 0;
  }
  if (address < image.nextAddress) {
    input.fail("ファイルデータアドレス異常（E2)！");
    return 0;
  }
  image.nextAddress = address;
  std::size_t position = kDataAt;
  for (int stored = 0; stored < count.value; ++stored, position += 2) {
    const Field data = readField(line, position, 2);
    if (!data.present) {
      input.fail(kMalformed);
      return stored;
    }
    image.bytes[static_cast<std::size_t>(address)] = static_cast<std::uint8_t>(data.value);
    address = static_cast<std::int16_t>(address + 1);
    image.nextAddress = address;
  }
  image.lastAddress = before(image.nextAddress);
  return count.value;
}

}  // namespace

bool loadHexFile(common::TextInput& input, common::TextFile& file, std::string_view name,
                 MemoryImage& image, platform::Console& console) {
  image.bytes.fill(0xFF);
  console.print("ソースファイル ---------- [ ");
  console.printBytes(name);
  console.print(" ]\n");
  for (;;) {
    const int length = input.readLine(file);
    if (length < kShortestRecord || input.status.failed) break;
    if (parseRecord(input, image) == 0 || file.atEnd) break;
  }
  return !input.status.failed;
}

}  // namespace programmer
