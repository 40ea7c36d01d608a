// SPDX-License-Identifier: MIT
#include "emulator/launcher/hex_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "platform/printable_text.h"

namespace emulator::launcher {

namespace {

constexpr std::size_t kBytesPerRecord = 16;
// Far more than a whole 64 KB address space spelt as records.
constexpr off_t kMaxHexFileBytes = 1 << 20;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes a record line spells after its colon; a message when it spells none.
std::optional<std::vector<std::uint8_t>> recordBytes(std::string_view digits, std::string& error) {
  if (digits.size() % 2 != 0) {
    error = "odd number of hex digits";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hexValue(digits[i]);
    const int low = hexValue(digits[i + 1]);
    if (high < 0 || low < 0) {
      error = "'" + platform::printableText(digits.substr(high < 0 ? i : i + 1, 1)) + "' is not a hex digit";
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFU);
  return text;
}

// Checks one record; its length, address, type and data.
struct Record {
  std::uint8_t type;
  std::uint16_t address;
  std::vector<std::uint8_t> data;
};

std::optional<Record> checkRecord(const std::vector<std::uint8_t>& bytes, std::string& error) {
  if (bytes.size() < 5) {
    error = "record too short";
    return std::nullopt;
  }
  const std::size_t count = bytes[0];
  if (bytes.size() != count + 5) {
    error = "the record says " + std::to_string(count) + " data bytes but holds " + std::to_string(bytes.size() - 5);
    return std::nullopt;
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  const unsigned expected = (0x100U - (sum & 0xFFU)) & 0xFFU;
  if (bytes.back() != expected) {
    error = "checksum " + hex2(bytes.back()) + ", the record's bytes need " + hex2(expected);
    return std::nullopt;
  }
  Record r{bytes[3], static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]),
           std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end() - 1)};
  return r;
}

void appendRecord(std::string& out, std::uint16_t address, std::uint8_t type, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                                  static_cast<std::uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>((0x100U - (sum & 0xFFU)) & 0xFFU));
  out += ':';
  for (const std::uint8_t b : bytes) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    out += text;
  }
  out += "\r\n";
}

std::string span(std::uint32_t address, std::size_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%04X..0x%04zX", static_cast<unsigned>(address), address + size - 1);
  return text;
}

// The data records seen so far, by the bytes they cover: two records for
// one byte leave it unclear which the file means.
class Coverage {
 public:
  // The line of an earlier record sharing a byte with [address, address +
  // size), else 0 (after noting this one's).
  std::size_t overlap(std::uint32_t address, std::size_t size, std::size_t line) {
    const std::uint64_t end = std::uint64_t{address} + size;
    auto next = spans_.lower_bound(address);
    if (next != spans_.end() && next->first < end) return next->second.line;
    if (next != spans_.begin() && std::prev(next)->second.end > address) return std::prev(next)->second.line;
    spans_.emplace_hint(next, address, Span{end, line});
    return 0;
  }

 private:
  struct Span {
    std::uint64_t end;
    std::size_t line;
  };
  std::map<std::uint64_t, Span> spans_;
};

}  // namespace

HexContent parseHex(std::string_view text) {
  HexContent content;
  std::uint32_t base = 0;
  Coverage coverage;
  std::size_t lineNumber = 0;
  std::size_t at = 0;
  bool ended = false;
  while (at < text.size() && !ended) {
    ++lineNumber;
    const std::size_t newline = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, newline - at);
    at = newline + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fail = [&content, lineNumber](const std::string& what) {
      content.chunks.clear();
      content.error = "line " + std::to_string(lineNumber) + ": " + what;
      return content;
    };
    if (line.empty()) continue;
    if (line[0] != ':') return fail("not a record (it does not start with ':')");
    std::string error;
    const auto bytes = recordBytes(line.substr(1), error);
    if (!bytes) return fail(error);
    const auto record = checkRecord(*bytes, error);
    if (!record) return fail(error);
    switch (record->type) {
      case 0x00:
        if (record->data.empty()) break;
        if (const std::size_t other = coverage.overlap(base + record->address, record->data.size(), lineNumber)) {
          return fail("data at " + span(base + record->address, record->data.size()) + " overlaps line " +
                      std::to_string(other));
        }
        content.chunks.push_back({base + record->address, record->data, lineNumber});
        break;
      case 0x01:
        if (!record->data.empty()) return fail("the end-of-file record carries data");
        ended = true;
        break;
      case 0x02:
      case 0x04:
        if (record->data.size() != 2) return fail("an extended address record holds 2 bytes");
        base = static_cast<std::uint32_t>(record->data[0] << 8 | record->data[1]) << (record->type == 0x02 ? 4 : 16);
        break;
      case 0x03:
      case 0x05:
        break;
      default:
        return fail("record type " + hex2(record->type) + " is not Intel HEX");
    }
  }
  if (!ended) {
    content.chunks.clear();
    content.error = "no end-of-file record (:00000001FF); the file may be cut short";
  }
  return content;
}

std::optional<std::vector<std::uint8_t>> hexToMemory(const std::vector<HexChunk>& chunks, std::size_t size,
                                                     std::string& error) {
  std::vector<std::uint8_t> memory(size, 0xFF);
  for (const HexChunk& chunk : chunks) {
    if (chunk.address + chunk.bytes.size() > size) {
      char text[96];
      std::snprintf(text, sizeof text, "line %zu: data at 0x%04X..0x%04zX lies beyond the %zu bytes", chunk.line,
                    static_cast<unsigned>(chunk.address), chunk.address + chunk.bytes.size() - 1, size);
      error = text;
      return std::nullopt;
    }
    for (std::size_t i = 0; i < chunk.bytes.size(); ++i) memory[chunk.address + i] = chunk.bytes[i];
  }
  return memory;
}

std::string formatHex(std::span<const std::uint8_t> memory) {
  std::size_t used = memory.size();
  while (used > 0 && memory[used - 1] == 0xFF) --used;
  std::string out;
  for (std::size_t at = 0; at < used; at += kBytesPerRecord) {
    const std::size_t n = std::min(kBytesPerRecord, used - at);
    appendRecord(out, static_cast<std::uint16_t>(at), 0x00, memory.subspan(at, n));
  }
  appendRecord(out, 0, 0x01, {});
  return out;
}

std::optional<std::vector<HexChunk>> readHexFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "at90s-emu: cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0) {
    error = "at90s-emu: cannot read " + path + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = "at90s-emu: cannot read " + path + ": " + std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    error = "at90s-emu: " + path + " is not a regular file";
  } else if (st.st_size > kMaxHexFileBytes) {
    error = "at90s-emu: " + path + " is too large for a HEX file of these chips";
  } else {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "at90s-emu: cannot read " + path + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
  }
  ::close(fd);
  if (!error.empty()) return std::nullopt;
  HexContent content = parseHex(text);
  if (!content.error.empty()) {
    error = "at90s-emu: " + path + " is not a valid Intel HEX file: " + content.error;
    return std::nullopt;
  }
  return std::move(content.chunks);
}

}  // namespace emulator::launcher
