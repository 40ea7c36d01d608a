#pragma once
// Whole kornwick runs against an emulated chip in virtual time, and a
// decoder that turns the adapter's data-register writes back into what they
// mean on the serial interface.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/format.h"
#include "emulator/target.h"
#include "programmer/kornwick.h"
#include "tests/support/harness.h"

namespace programmertest {

inline std::string settingsText(unsigned timer, unsigned port = 0x0378) {
  return common::formatText("%u\t\t; t\r\n%04X\t\t; p\r\n", timer, port);
}

// The screen after the banner and the settings lines, as printed for port
// 0x0378 or 0x0040.
inline std::string afterSettings(const std::string& screen) {
  for (std::string_view marker : {"[ 0378H ]\n\n", "[ 0040H ]\n\n"}) {
    const std::size_t at = screen.find(marker);
    if (at != std::string::npos) return screen.substr(at + marker.size());
  }
  ADD_FAILURE() << "no settings lines in:\n" << screen;
  return screen;
}

// A file of examples/, byte for byte.
inline std::string example(const std::string& name) {
  std::ifstream in(std::string(KORNWICK_EXAMPLES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One emulated chip, a scripted keyboard and a folder holding kornwick.ini.
struct EmulatedRun {
  explicit EmulatedRun(std::string keyboard = {}, const emulator::TargetOptions& options = {},
                       unsigned timer = 200)
      : target(options), machine(std::move(keyboard), &target.ports(), &target.clock()) {
    machine.folder.write("kornwick.ini", settingsText(timer, options.dataAddress));
  }

  int run(std::vector<std::string_view> arguments) {
    return programmer::runKornwick(arguments, machine.system);
  }
  std::string screen() const { return afterSettings(machine.screen.output()); }
  void expectNoBreaches() const {
    const emulator::Report report = target.report();
    EXPECT_TRUE(report.breaches.empty())
        << report.breaches.size() << " breaches, first: " << report.breaches.front().detail;
  }

  emulator::Target target;
  testsupport::Machine machine;
};

// What the data-register writes carry: "power" for the power-up patterns
// 0x2C 0x24 0x10, "idle" for a lone idle pattern 0x24, two upper-case hex
// digits for each byte sent (MOSI at the rising clock edges after a bit-6
// pulse), "rx" for each byte clocked in after a bit-7 pulse.
inline std::vector<std::string> decodeWrites(const std::vector<std::uint8_t>& writes) {
  enum class Mode : std::uint8_t { none, send, receive };
  std::vector<std::string> tokens;
  Mode mode = Mode::none;
  int bits = 0;
  unsigned shift = 0;
  std::uint8_t previous = 0x24;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::uint8_t v = writes[i];
    if (v == 0x2C && i + 2 < writes.size() && writes[i + 1] == 0x24 && writes[i + 2] == 0x10) {
      tokens.emplace_back("power");
      i += 2;
      previous = 0x10;
      mode = Mode::none;
      continue;
    }
    if (v == 0x24) {
      tokens.emplace_back("idle");
      previous = v;
      mode = Mode::none;
      continue;
    }
    const auto rose = [&](std::uint8_t mask) { return (v & mask) != 0 && (previous & mask) == 0; };
    if (rose(0x40)) mode = Mode::send, bits = 0, shift = 0;
    if (rose(0x80)) mode = Mode::receive, bits = 0;
    if (rose(0x02) && mode != Mode::none) {
      shift = (shift << 1) | (v & 1U);
      if (++bits == 8) {
        tokens.push_back(mode == Mode::send ? common::formatText("%02X", shift & 0xFFU) : "rx");
        mode = Mode::none;
      }
    }
    previous = v;
  }
  return tokens;
}

inline std::vector<std::string> tokens(std::string_view spaced) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < spaced.size()) {
    std::size_t end = spaced.find(' ', start);
    if (end == std::string_view::npos) end = spaced.size();
    if (end > start) out.emplace_back(spaced.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Counter lines " [xxxxH]\r" for the addresses from..to.
inline std::string counters(int from, int to) {
  std::string text;
  for (int a = from; a <= to; ++a) text += common::formatText(" [%04xH]\r", a);
  return text;
}

// An Intel HEX data record with its checksum and CR LF.
inline std::string record(unsigned address, const std::vector<std::uint8_t>& data,
                          unsigned type = 0) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string text = common::formatText(":%02X%04X%02X", static_cast<unsigned>(data.size()),
                                        address, type);
  for (std::uint8_t b : data) {
    text += common::formatText("%02X", b);
    sum += b;
  }
  return text + common::formatText("%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

// The bytes of the data records of a HEX text, over `size` bytes of 0xFF.
inline std::vector<std::uint8_t> imageOf(const std::string& hex, std::size_t size) {
  std::vector<std::uint8_t> image(size, 0xFF);
  std::size_t at = 0;
  while ((at = hex.find(':', at)) != std::string::npos) {
    const auto byteAt = [&](std::size_t p) {
      return static_cast<unsigned>(std::stoul(hex.substr(p, 2), nullptr, 16));
    };
    const unsigned count = byteAt(at + 1);
    const unsigned address = byteAt(at + 3) << 8 | byteAt(at + 5);
    if (byteAt(at + 7) == 0) {
      for (unsigned i = 0; i < count; ++i) {
        image.at(address + i) = static_cast<std::uint8_t>(byteAt(at + 9 + 2 * i));
      }
    }
    ++at;
  }
  return image;
}

inline const std::string kEndRecord = ":00000001FF\r\n";

}  // namespace programmertest
