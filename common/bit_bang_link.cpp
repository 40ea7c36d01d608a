// SPDX-License-Identifier: MIT
#include "common/bit_bang_link.h"

namespace common {

using platform::ControlLines;
using platform::PinLevels;

bool BitBangLink::release() {
  portImage = PinLevels{};
  writePort();
  return true;
}

bool BitBangLink::prepare() {
  portImage = PinLevels{.control = ControlLines::powerUp};
  writePort();
  return true;
}

bool BitBangLink::enterProgramming() {
  portImage = PinLevels{.resetHeld = true, .led = true, .control = ControlLines::quiet};
  writePort();
  return true;
}

bool BitBangLink::led(bool on) {
  portImage = PinLevels{.resetHeld = on, .led = on, .control = ControlLines::rest};
  writePort();
  return true;
}

void BitBangLink::pulse(ControlLines line) {
  const ControlLines before = portImage.control;
  portImage.control = line;
  writePort();
  portImage.control = before;
  writePort();
}

void BitBangLink::sendByte(std::uint8_t value) {
  pulse(ControlLines::sendPulse);
  for (int bit = 7; bit >= 0; --bit) {
    portImage.mosi = ((value >> bit) & 1) != 0;
    writePort();
    delays_.bitDelay();
    portImage.sck = true;
    writePort();
    delays_.bitDelay();
    portImage.sck = false;
    writePort();
  }
  portImage.mosi = false;
  writePort();
}

std::uint8_t BitBangLink::receiveByte() {
  std::uint8_t result = 0;
  pulse(ControlLines::receivePulse);
  for (int bit = 7; bit >= 0; --bit) {
    delays_.bitDelay();
    portImage.sck = true;
    writePort();
    delays_.bitDelay();
    if (pins_->miso()) result = static_cast<std::uint8_t>(result | (1U << bit));
    portImage.sck = false;
    writePort();
  }
  delays_.bitDelay();
  return result;
}

platform::Answer BitBangLink::transfer(const platform::Instruction& instruction) {
  sendByte(instruction.bytes[0]);
  sendByte(instruction.bytes[1]);
  sendByte(instruction.bytes[2]);
  if (instruction.readsFourth) return receiveByte();
  sendByte(instruction.bytes[3]);
  return std::uint8_t{0xFF};
}

}  // namespace common
