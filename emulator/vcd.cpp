#include "emulator/vcd.h"

#include <array>

namespace emulator {

namespace {

struct Line {
  const char* name;
  char id;
  int bit;  // data bit, or -1 for MISO
  bool inverted;
};

constexpr std::array<Line, 10> kLines{{
    {"MOSI", '!', 0, false},
    {"SCK", '"', 1, false},
    {"RESET", '#', 4, true},
    {"LED", '$', 4, false},
    {"MISO", '%', -1, false},
    {"D2", '&', 2, false},
    {"D3", '\'', 3, false},
    {"D5", '(', 5, false},
    {"D6", ')', 6, false},
    {"D7", '*', 7, false},
}};

bool level(const Line& line, std::uint8_t data, bool miso) {
  if (line.bit < 0) return miso;
  return (((data >> line.bit) & 1) != 0) != line.inverted;
}

}  // namespace

void VcdWriter::begin(std::uint8_t data, bool miso) {
  out_ << "$version at90s-emu $end\n$timescale 1ns $end\n$scope module adapter $end\n";
  for (const Line& line : kLines) out_ << "$var wire 1 " << line.id << ' ' << line.name << " $end\n";
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  values(data, miso, true);
  out_ << "$end\n";
  data_ = data;
  miso_ = miso;
}

void VcdWriter::values(std::uint8_t data, bool miso, bool all) {
  for (const Line& line : kLines) {
    const bool now = level(line, data, miso);
    if (all || now != level(line, data_, miso_)) out_ << (now ? '1' : '0') << line.id << '\n';
  }
}

void VcdWriter::change(const TraceEvent& event) {
  const bool miso = event.miso != 0;
  if (event.data == data_ && miso == miso_) return;
  if (event.time > time_) {
    time_ = event.time;
    out_ << '#' << time_ << '\n';
  }
  values(event.data, miso, false);
  data_ = event.data;
  miso_ = miso;
}

void VcdWriter::end(std::uint64_t time) {
  if (time > time_) {
    time_ = time;
    out_ << '#' << time_ << '\n';
  }
  out_.flush();
}

}  // namespace emulator
