// SPDX-License-Identifier: MIT
#include "programmer/serial_link.h"

namespace programmer {

namespace {

constexpr std::uint8_t kWriteWaitSteps = 10;

constexpr std::uint8_t highBits(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
constexpr std::uint8_t lowBits(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

void SerialLink::check(bool done) {
  if (!done) throw LinkFailure(link_.failure());
}

void SerialLink::powerUpSequence() {
  check(link_.prepare());
  delays_.settleDelay();
  check(link_.release());
  delays_.bitDelay();
  check(link_.enterProgramming());
  delays_.settleDelay();
}

void SerialLink::enterProgramming() {
  powerUpSequence();
  programmingEnable();
}

void SerialLink::send(std::uint8_t first, std::uint8_t second, std::uint8_t third,
                      std::uint8_t fourth) {
  check(link_.transfer({{first, second, third, fourth}, false}).has_value());
}

std::uint8_t SerialLink::read(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
  const platform::Answer answer = link_.transfer({{first, second, third, 0x00}, true});
  check(answer.has_value());
  return *answer;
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
  const std::uint8_t value = read(half == WordByte::high ? 0x28 : 0x20, highBits(word), lowBits(word));
  delays_.stepDelay();
  return value;
}

void SerialLink::writeEeprom(std::uint16_t address, std::uint8_t value) {
  send(0xC0, 0x00, lowBits(address), value);
  delays_.stepDelays(kWriteWaitSteps);
}

std::uint8_t SerialLink::readEeprom(std::uint16_t address) {
  const std::uint8_t value = read(0xA0, 0x00, lowBits(address));
  delays_.stepDelay();
  return value;
}

void SerialLink::writeLockBits(std::uint8_t lockByte) { send(0xAC, lockByte, 0x00, 0x00); }

std::uint8_t SerialLink::readSignature(std::uint8_t index) { return read(0x30, 0x00, index); }

}  // namespace programmer
