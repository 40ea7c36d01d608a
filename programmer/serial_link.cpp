// SPDX-License-Identifier: MIT
#include "programmer/serial_link.h"

#include <array>

#include "platform/adapter_wiring.h"

namespace programmer {

namespace {

constexpr std::uint8_t kWriteWaitSteps = 10;
constexpr const platform::AdapterWiring& kWiring = platform::kAdapterWiring;

constexpr std::uint8_t highBits(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
constexpr std::uint8_t lowBits(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

void SerialLink::writeBit(std::uint8_t mask, bool set) {
  if (set) {
    output_.setBits(mask);
  } else {
    output_.clearBits(mask);
  }
  output_.writePort();
}

void SerialLink::sendByte(std::uint8_t value) {
  writeBit(kWiring.sendPulse(), true);
  writeBit(kWiring.sendPulse(), false);
  for (int bit = 7; bit >= 0; --bit) {
    writeBit(kWiring.mosi(), ((value >> bit) & 1) != 0);
    delays_.bitDelay();
    writeBit(kWiring.sck(), true);
    delays_.bitDelay();
    writeBit(kWiring.sck(), false);
  }
  writeBit(kWiring.mosi(), false);
}

std::uint8_t SerialLink::receiveByte() {
  std::uint8_t result = 0;
  writeBit(kWiring.receivePulse(), true);
  writeBit(kWiring.receivePulse(), false);
  for (int bit = 7; bit >= 0; --bit) {
    delays_.bitDelay();
    writeBit(kWiring.sck(), true);
    delays_.bitDelay();
    const std::uint8_t status = output_.readStatus();
    // The status line is inverted: a clear bit carries a 1 from the chip.
    if (((status & config_.inputMask) >> config_.inputShift) == 0) {
      result = static_cast<std::uint8_t>(result | (1U << bit));
    }
    writeBit(kWiring.sck(), false);
  }
  delays_.bitDelay();
  return result;
}

void SerialLink::powerUpSequence() {
  const std::array<std::uint8_t, 3> steps = kWiring.powerUp();
  output_.portImage = steps[0];
  output_.writePort();
  delays_.settleDelay();
  output_.portImage = steps[1];
  output_.writePort();
  delays_.bitDelay();
  output_.portImage = steps[2];
  output_.writePort();
  delays_.settleDelay();
}

void SerialLink::enterProgramming() {
  powerUpSequence();
  programmingEnable();
}

void SerialLink::send(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
  sendByte(first);
  sendByte(second);
  sendByte(third);
}

void SerialLink::send(std::uint8_t first, std::uint8_t second, std::uint8_t third,
                      std::uint8_t fourth) {
  send(first, second, third);
  sendByte(fourth);
}

void SerialLink::programmingEnable() {
  send(0xAC, 0x53, 0x00, 0x00);
  delays_.settleDelay();
}

void SerialLink::chipErase() {
  send(0xAC, 0x80, 0x00, 0x00);
  delays_.settleDelay();
}

void SerialLink::writeFlash(WordByte half, std::uint16_t word, std::uint8_t value) {
  send(half == WordByte::high ? 0x48 : 0x40, highBits(word), lowBits(word), value);
  delays_.stepDelays(kWriteWaitSteps);
}

std::uint8_t SerialLink::readFlash(WordByte half, std::uint16_t word) {
  send(half == WordByte::high ? 0x28 : 0x20, highBits(word), lowBits(word));
  const std::uint8_t value = receiveByte();
  delays_.stepDelay();
  return value;
}

void SerialLink::writeEeprom(std::uint16_t address, std::uint8_t value) {
  send(0xC0, 0x00, lowBits(address), value);
  delays_.stepDelays(kWriteWaitSteps);
}

std::uint8_t SerialLink::readEeprom(std::uint16_t address) {
  send(0xA0, 0x00, lowBits(address));
  const std::uint8_t value = receiveByte();
  delays_.stepDelay();
  return value;
}

void SerialLink::writeLockBits(std::uint8_t lockByte) { send(0xAC, lockByte, 0x00, 0x00); }

std::uint8_t SerialLink::readSignature(std::uint8_t index) {
  send(0x30, 0x00, index);
  return receiveByte();
}

}  // namespace programmer
