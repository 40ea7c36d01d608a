// SPDX-License-Identifier: MIT
#include "programmer/hex_loader.h"

#include <array>
#include <cstdint>
#include <string>

#include "common/format.h"

namespace programmer {

namespace {

constexpr int kShortestRecord = 12;  // the end-of-file record has 11 characters
constexpr std::size_t kCountAt = 1;
constexpr std::size_t kAddressAt = 3;
constexpr std::size_t kTypeAt = 7;
constexpr std::size_t kDataAt = 9;
constexpr std::size_t kMostData = 255;

constexpr std::string_view kMalformed = "ファイル異常！";
constexpr std::string_view kBeyondMemory = "ファイルデータアドレス異常（E1）！";

enum class RecordType : std::uint8_t {
  data = 0x00,
  end = 0x01,
  segmentAddress = 0x02,
  segmentStart = 0x03,
  linearAddress = 0x04,
  linearStart = 0x05,
};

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

// A record's fields after the count, every one present.
struct Record {
  std::int16_t address;  // signed: 8000 and above are below 0
  std::uint8_t type;
  std::size_t count;
  std::array<std::uint8_t, kMostData> data;
  bool checksumRight;
};

// The fields of the record in `line` with `count` data bytes; not present
// when the line ends inside one of them.
bool readRecord(const common::LineBuffer& line, std::size_t count, Record& record) {
  const Field address = readField(line, kAddressAt, 4);
  const Field type = readField(line, kTypeAt, 2);
  if (!address.present || !type.present) return false;
  record.address = static_cast<std::int16_t>(address.value);
  record.type = static_cast<std::uint8_t>(type.value);
  record.count = count;
  unsigned sum = static_cast<unsigned>(count) + (address.value >> 8U) + (address.value & 0xFFU) +
                 type.value;
  std::size_t position = kDataAt;
  for (std::size_t i = 0; i < count; ++i, position += 2) {
    const Field byte = readField(line, position, 2);
    if (!byte.present) return false;
    record.data[i] = static_cast<std::uint8_t>(byte.value);
    sum += byte.value;
  }
  const Field checksum = readField(line, position, 2);
  if (!checksum.present) return false;
  record.checksumRight = ((sum + checksum.value) & 0xFFU) == 0;
  return true;
}

// What a record did to the load.
enum class Outcome {
  stored,   // its data is in the image
  skipped,  // a record without data for the image
  beyond,   // data beyond the memory: reported, the load goes on to report others
  end,      // the load ends here, also after a failure recorded in the input
};

// What the loader knows across lines.
struct Load {
  int lineNumber = 0;
  int memoryBytes;
};

// A refusal that names the file's line: "<what>（<n>行目）！".
void failOnLine(common::TextInput& input, std::string_view what, int lineNumber) {
  input.fail(std::string(what) + common::formatText("（%d行目）！", lineNumber));
}

Outcome endOfData(common::TextInput& input, MemoryImage& image) {
  if (image.nextAddress == 0) {
    input.fail("ファイルデータが有りません！");
  } else {
    image.lastAddress = before(image.nextAddress);
  }
  return Outcome::end;
}

Outcome storeData(const Record& record, common::TextInput& input, MemoryImage& image,
                  const Load& load, platform::Console& console) {
  const int address = record.address;
  if (address >= 0 && address + static_cast<int>(record.count) > load.memoryBytes) {
    console.printLine(kBeyondMemory);
    return Outcome::beyond;
  }
  if (record.address < image.nextAddress) {
    input.fail("ファイルデータアドレス異常（E2)！");
    return Outcome::end;
  }
  for (std::size_t i = 0; i < record.count; ++i) {
    image.bytes[static_cast<std::size_t>(address) + i] = record.data[i];
  }
  image.nextAddress = static_cast<std::int16_t>(address + static_cast<int>(record.count));
  image.lastAddress = before(image.nextAddress);
  return Outcome::stored;
}

// Decodes the record in input.line into the image.
Outcome parseRecord(common::TextInput& input, MemoryImage& image, const Load& load,
                    platform::Console& console) {
  const common::LineBuffer& line = input.line;
  if (line.at(0) != ':') {
    input.fail("’：’が有りません！");
    return Outcome::end;
  }
  const Field count = readField(line, kCountAt, 2);
  if (!count.present) {
    input.fail(kMalformed);
    return Outcome::end;
  }
  if (count.value == 0) return endOfData(input, image);
  Record record{};
  if (!readRecord(line, count.value, record)) {
    input.fail(kMalformed);
    return Outcome::end;
  }
  if (!record.checksumRight) {
    failOnLine(input, "チェックサム異常", load.lineNumber);
    return Outcome::end;
  }
  switch (static_cast<RecordType>(record.type)) {
    case RecordType::data:
      return storeData(record, input, image, load, console);
    case RecordType::end:
      return endOfData(input, image);
    case RecordType::segmentStart:
    case RecordType::linearStart:
      return Outcome::skipped;
    case RecordType::segmentAddress:
    case RecordType::linearAddress: {
      bool offZero = false;
      for (std::size_t i = 0; i < record.count; ++i) offZero = offZero || record.data[i] != 0;
      if (!offZero) return Outcome::skipped;
      failOnLine(input, "拡張アドレスが０ではありません", load.lineNumber);
      return Outcome::end;
    }
  }
  failOnLine(input, "レコードタイプ異常", load.lineNumber);
  return Outcome::end;
}

}  // namespace

bool loadHexFile(common::TextInput& input, common::TextFile& file, std::string_view name,
                 MemoryImage& image, int memoryBytes, platform::Console& console) {
  image.bytes.fill(0xFF);
  console.print("ソースファイル ---------- [ ");
  console.printBytes(name);
  console.print(" ]\n");
  Load load{0, memoryBytes};
  bool beyond = false;
  for (;;) {
    const int length = input.readLine(file, common::LineEnd::crLfOrLf);
    ++load.lineNumber;
    if (length < kShortestRecord || input.status.failed) break;
    const Outcome outcome = parseRecord(input, image, load, console);
    beyond = beyond || outcome == Outcome::beyond;
    if (outcome == Outcome::end || file.atEnd) break;
  }
  // Data beyond the memory refuses the whole file, once every such record is named.
  if (beyond) input.status.failed = true;
  return !input.status.failed;
}

}  // namespace programmer
