// SPDX-License-Identifier: MIT
#include "emulator/adapters/usbtiny_firmware.h"

#include <array>

namespace emulator {

namespace {

// The delay loop: six cycles of the firmware's 12 MHz clock a count.
constexpr std::uint64_t kDelayCountNanoseconds = 500;
constexpr std::uint64_t kBitsOfAnInstruction = 32;

std::uint8_t lowByte(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t highByte(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

class Programmer {
 public:
  Programmer(UsbtinyState& s, FirmwareWires& w) : s_(s), w_(w) {}

  void powerUp(std::uint8_t period, bool resetHigh) {
    s_.sckPeriod = period;
    s_.powered = true;
    s_.pins = WireLevels{.mosi = false, .sck = false, .resetHeld = !resetHigh, .led = true};
    w_.set(s_.pins);
    ++s_.powerUps;
  }

  void powerDown() {
    // The lines become inputs: RESET rises by the board's pull-up, SCK and
    // MOSI are no longer driven (the model reads them low).
    s_.pins = WireLevels{};
    w_.set(s_.pins);
    s_.powered = false;
  }

  std::uint8_t transmit(std::uint8_t out) {
    const std::uint64_t half = usbtinyHalfPeriod(s_.sckPeriod);
    std::uint8_t in = 0;
    for (unsigned bit = 8; bit-- > 0;) {
      // MOSI set for a one (it is low between bits), a delay, SCK high, a
      // delay, MISO read, then MOSI and SCK low.
      drive(((static_cast<unsigned>(out) >> bit) & 1U) != 0, false);
      w_.elapse(half);
      drive(s_.pins.mosi, true);
      w_.elapse(half);
      in = static_cast<std::uint8_t>((static_cast<unsigned>(in) << 1U) | (w_.miso() ? 1U : 0U));
      drive(false, s_.pins.sck);
      drive(false, false);
    }
    return in;
  }

  std::array<std::uint8_t, 4> instruction(const std::array<std::uint8_t, 4>& bytes) {
    std::array<std::uint8_t, 4> back{};
    for (std::size_t i = 0; i < bytes.size(); ++i) back[i] = transmit(bytes[i]);
    return back;
  }

  // The read or write instruction of the block requests for one byte
  // address: flash by its byte (the high byte of a word at odd addresses),
  // EEPROM by its address.
  static std::array<std::uint8_t, 4> addressed(std::uint8_t command, std::uint32_t address,
                                               std::uint8_t value) {
    const bool eeprom = (command & 0x80U) != 0;
    const std::uint32_t a = eeprom ? address << 1U : address;
    const auto first = static_cast<std::uint8_t>(command | ((a & 1U) != 0 ? 0x08U : 0U));
    return {first, static_cast<std::uint8_t>(a >> 9U), static_cast<std::uint8_t>(a >> 1U), value};
  }

  std::uint8_t readByte(std::uint8_t command, std::uint32_t address) {
    return instruction(addressed(command, address, 0))[3];
  }

  void writeByte(std::uint8_t command, std::uint32_t address, std::uint8_t value,
                 std::uint16_t timeout) {
    std::array<std::uint8_t, 4> bytes = addressed(command, address, value);
    instruction(bytes);
    bytes[0] ^= 0x60U;  // the write turned into its read
    const std::uint32_t step = kBitsOfAnInstruction * (s_.sckPeriod == 0 ? 256U : s_.sckPeriod);
    for (std::uint32_t counted = 0; counted < timeout; counted += step) {
      ++s_.polls;
      const std::uint8_t r = instruction(bytes)[3];
      if (r == value && r != s_.poll1 && r != s_.poll2) break;
    }
  }

 private:
  void drive(bool mosi, bool sck) {
    s_.pins.mosi = mosi;
    s_.pins.sck = sck;
    w_.set(s_.pins);
  }

  UsbtinyState& s_;
  FirmwareWires& w_;
};

bool needsPower(UsbtinyCall call) {
  switch (call) {
    case UsbtinyCall::spi:
    case UsbtinyCall::spi1:
    case UsbtinyCall::pollBytes:
    case UsbtinyCall::flashRead:
    case UsbtinyCall::flashWrite:
    case UsbtinyCall::eepromRead:
    case UsbtinyCall::eepromWrite:
      return true;
    default:
      return false;
  }
}

constexpr std::uint8_t kFlashRead = 0x20;
constexpr std::uint8_t kEepromRead = 0xA0;
constexpr std::uint8_t kFlashWrite = 0x40;
constexpr std::uint8_t kEepromWrite = 0xC0;

}  // namespace

std::uint64_t usbtinyHalfPeriod(std::uint8_t period) {
  return (period == 0 ? 256U : period) * kDelayCountNanoseconds;
}

std::size_t usbtinyRequest(UsbtinyState& state, FirmwareWires& wires, std::uint8_t request,
                           std::uint16_t value, std::uint16_t index, std::uint8_t* reply,
                           std::size_t capacity) {
  ++state.requests;
  Programmer programmer(state, wires);
  std::size_t length = 0;
  const auto answer = [&](std::uint8_t byte) {
    if (length < capacity) reply[length] = byte;
    ++length;
  };
  wires.transferTime(kUsbControlNanoseconds / 2);
  const auto call = static_cast<UsbtinyCall>(request);
  if (needsPower(call) && !state.powered) {
    ++state.ignored;
  } else {
    switch (call) {
      case UsbtinyCall::echo:
        for (const std::uint8_t b : {std::uint8_t{0xC0}, request, lowByte(value), highByte(value), lowByte(index),
                                     highByte(index), static_cast<std::uint8_t>(capacity & 0xFF),
                                     static_cast<std::uint8_t>((capacity >> 8) & 0xFF)}) {
          answer(b);
        }
        break;
      case UsbtinyCall::powerUp:
        programmer.powerUp(lowByte(value), lowByte(index) != 0);
        break;
      case UsbtinyCall::powerDown:
        programmer.powerDown();
        break;
      case UsbtinyCall::spi:
        ++state.spis;
        for (const std::uint8_t b :
             programmer.instruction({lowByte(value), highByte(value), lowByte(index), highByte(index)})) {
          answer(b);
        }
        break;
      case UsbtinyCall::spi1:
        ++state.spis;
        answer(programmer.transmit(lowByte(value)));
        break;
      case UsbtinyCall::pollBytes:
        state.poll1 = lowByte(value);
        state.poll2 = highByte(value);
        break;
      case UsbtinyCall::flashRead:
      case UsbtinyCall::eepromRead: {
        const std::uint8_t command = call == UsbtinyCall::flashRead ? kFlashRead : kEepromRead;
        for (std::size_t i = 0; i < capacity; ++i) {
          answer(programmer.readByte(command, static_cast<std::uint32_t>(index + i)));
          ++state.blockBytes;
        }
        break;
      }
      case UsbtinyCall::read:
        ++state.ignored;
        answer(0);
        break;
      default:
        ++state.ignored;
        break;
    }
  }
  wires.transferTime(kUsbControlNanoseconds / 2);
  return length < capacity ? length : capacity;
}

std::size_t usbtinyWriteRequest(UsbtinyState& state, FirmwareWires& wires, std::uint8_t request,
                                std::uint16_t value, std::uint16_t index, const std::uint8_t* data,
                                std::size_t size) {
  ++state.requests;
  Programmer programmer(state, wires);
  wires.transferTime(kUsbControlNanoseconds / 2);
  const auto call = static_cast<UsbtinyCall>(request);
  const bool write = call == UsbtinyCall::flashWrite || call == UsbtinyCall::eepromWrite;
  if (write && state.powered) {
    const std::uint8_t command = call == UsbtinyCall::flashWrite ? kFlashWrite : kEepromWrite;
    for (std::size_t i = 0; i < size; ++i) {
      programmer.writeByte(command, static_cast<std::uint32_t>(index + i), data[i], value);
      ++state.blockBytes;
    }
  } else {
    ++state.ignored;
  }
  wires.transferTime(kUsbControlNanoseconds / 2);
  return size;
}

}  // namespace emulator
