// SPDX-License-Identifier: MIT
#pragma once
// Decodes a VCD trace with sigrok-cli's SPI decoder, for the trace tests.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace emutest {

inline bool haveSigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// The bytes of one SPI line ("mosi" or "miso") of a trace, with RESET as
// the active-low chip select.
inline std::vector<int> decodeSpi(const std::string& vcdPath, const std::string& line) {
  const std::string command = "sigrok-cli -I vcd -i '" + vcdPath +
                              "' -P spi:clk=SCK:mosi=MOSI:miso=MISO:cs=RESET -A spi=" + line +
                              "-data 2>&1";
  std::vector<int> bytes;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return bytes;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  std::istringstream in(text);
  std::string prefix, value;
  while (in >> prefix >> value) bytes.push_back(std::stoi(value, nullptr, 16));
  return bytes;
}

}  // namespace emutest
