// SPDX-License-Identifier: MIT
// Fuzzes the emulated USBtinyISP firmware with arbitrary vendor requests, in
// and out, on an emulated chip in virtual time: it must not fault, answer
// no more bytes than asked for, take every byte of a data stage, answer
// nothing and drive nothing while powered down, and keep the LED lit while
// powered.
//
// Input: records of 8 bytes: request (modulo 16), direction (bit 0: host to
// device), wValue and wIndex (little-endian), wLength (little-endian, taken
// modulo 300), one byte of padding; the data of an out request repeats the
// record.
#include <array>
#include <cstddef>
#include <cstdint>

#include "emulator/adapters/usbtiny_firmware.h"
#include "emulator/target/target.h"
#include "tests/fuzz/require.h"

using fuzzing::require;

namespace {

struct Wires final : emulator::FirmwareWires {
  void set(const emulator::WireLevels& p) override {
    pins = p;
    ++changes;
    target.setPins(p);
  }
  bool miso() override { return target.miso(); }
  void elapse(std::uint64_t ns) override { target.elapse(ns); }
  emulator::Target target;
  emulator::WireLevels pins{};
  std::uint64_t changes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Wires wires;
  emulator::UsbtinyState state;
  std::array<std::uint8_t, 512> reply{};
  std::array<std::uint8_t, 300> out{};
  // Bound the virtual time and the work of one input.
  for (std::size_t at = 0; at + 8 <= size && at < 8 * 64; at += 8) {
    const std::uint8_t* r = data + at;
    const auto word = [r](int i) { return static_cast<std::uint16_t>(r[i] | (r[i + 1] << 8)); };
    const auto request = static_cast<std::uint8_t>(r[0] % 16);
    const bool hostToDevice = (r[1] & 1U) != 0;
    const std::uint16_t value = word(2);
    const std::uint16_t index = word(4);
    const std::size_t length = word(6) % out.size();
    const bool poweredBefore = state.powered;
    const std::uint64_t changesBefore = wires.changes;
    std::size_t answered = 0;
    if (hostToDevice) {
      for (std::size_t i = 0; i < length; ++i) out[i] = r[i % 8];
      require(emulator::usbtinyWriteRequest(state, wires, request, value, index, out.data(), length) == length);
    } else {
      reply.fill(0xA5);
      answered = emulator::usbtinyRequest(state, wires, request, value, index, reply.data(), length);
      require(answered <= length);
      for (std::size_t i = length; i < reply.size(); ++i) require(reply[i] == 0xA5);
    }
    const bool powerRequest = request == static_cast<std::uint8_t>(emulator::UsbtinyCall::powerUp) ||
                              request == static_cast<std::uint8_t>(emulator::UsbtinyCall::powerDown);
    if (!poweredBefore && !(powerRequest && !hostToDevice)) {
      require(wires.changes == changesBefore);
      require(answered <= 8);  // ECHO's setup packet, READ's byte
    }
    if (state.powered) require(wires.pins.led);
    if (!state.powered && wires.changes > 0) {
      require(!wires.pins.resetHeld && !wires.pins.led && !wires.pins.sck && !wires.pins.mosi);
    }
  }
  return 0;
}
