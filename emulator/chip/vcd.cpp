// SPDX-License-Identifier: MIT
#include "emulator/chip/vcd.h"

#include <array>

#include "emulator/chip/emulation.h"

namespace emulator {

namespace {

struct Line {
  const char* name;
  char id;
  int bit;  // data bit, -1 for MISO, -2 for the LED
  bool inverted;
};

constexpr std::array<Line, 10> kLines{{
    {"MOSI", '!', 0, false},
    {"SCK", '"', 1, false},
    {"RESET", '#', 4, true},
    {"LED", '$', -2, false},
    {"MISO", '%', -1, false},
    {"D2", '&', 2, false},
    {"D3", '\'', 3, false},
    {"D5", '(', 5, false},
    {"D6", ')', 6, false},
    {"D7", '*', 7, false},
}};

bool level(const Line& line, std::uint8_t data, bool miso, bool led) {
  if (line.bit == -1) return miso;
  if (line.bit == -2) return led;
  return (((data >> line.bit) & 1) != 0) != line.inverted;
}

}  // namespace

void VcdWriter::begin(std::uint8_t data, bool miso) {
  out_ << "$version at90s-emu $end\n$timescale 1ns $end\n$scope module adapter $end\n";
  for (const Line& line : kLines) out_ << "$var wire 1 " << line.id << ' ' << line.name << " $end\n";
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  led_ = (data & kResetLedMask) != 0;
  values(data, miso, led_, true);
  out_ << "$end\n";
  data_ = data;
  miso_ = miso;
}

void VcdWriter::values(std::uint8_t data, bool miso, bool led, bool all) {
  for (const Line& line : kLines) {
    const bool now = level(line, data, miso, led);
    if (all || now != level(line, data_, miso_, led_)) out_ << (now ? '1' : '0') << line.id << '\n';
  }
}

void VcdWriter::change(const TraceEvent& event) {
  const bool miso = event.miso != 0;
  const bool led = event.led != 0;
  if (event.data == data_ && miso == miso_ && led == led_) return;
  if (event.time > time_) {
    time_ = event.time;
    out_ << '#' << time_ << '\n';
  }
  values(event.data, miso, led, false);
  data_ = event.data;
  miso_ = miso;
  led_ = led;
}

void VcdWriter::end(std::uint64_t time) {
  if (time > time_) {
    time_ = time;
    out_ << '#' << time_ << '\n';
  }
  out_.flush();
}

}  // namespace emulator
