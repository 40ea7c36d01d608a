// SPDX-License-Identifier: MIT
#include "common/bit_bang_link.h"

#include <array>

namespace common {

using platform::PinLevels;
using platform::PinStep;
using platform::PinSteps;

void BitBangLink::writePort() {
  if (lastSet_ && !pins_->moves(*lastSet_, portImage)) return;
  pins_->set(portImage);
  lastSet_ = portImage;
}

void BitBangLink::change(const PinLevels& levels) {
  portImage = levels;
  writePort();
}

std::uint8_t BitBangLink::play(const PinSteps& steps) {
  std::array<bool, 8> samples{};
  const std::size_t wanted = steps.samples();
  if (wanted <= samples.size() && !steps.steps().empty() &&
      pins_->playAtOnce(steps, delays_.bitDelayNanoseconds(), std::span<bool>(samples.data(), wanted))) {
    portImage = steps.steps().back().levels;
    lastSet_ = portImage;
    return platform::answerFrom(std::span<const bool>(samples.data(), wanted));
  }
  std::size_t read = 0;
  for (const PinStep& step : steps.steps()) {
    change(step.levels);
    for (std::uint8_t n = 0; n < step.bitDelays; ++n) delays_.bitDelay();
    if (step.sampleMiso && read < samples.size()) samples.at(read++) = pins_->miso();
  }
  return platform::answerFrom(std::span<const bool>(samples.data(), read));
}

bool BitBangLink::release() {
  change(platform::kIdlePins);
  return true;
}

bool BitBangLink::prepare() {
  change(platform::kPowerUpPins);
  return true;
}

bool BitBangLink::enterProgramming() {
  change(platform::kProgrammingPins);
  return true;
}

bool BitBangLink::led(bool on) {
  change(platform::ledCheckPins(on));
  return true;
}

void BitBangLink::sendByte(std::uint8_t value) {
  PinSteps steps;
  PinLevels levels = portImage;
  platform::addByteSent(steps, levels, value);
  play(steps);
}

std::uint8_t BitBangLink::receiveByte() {
  PinSteps steps;
  PinLevels levels = portImage;
  platform::addByteReceived(steps, levels);
  return play(steps);
}

platform::Answer BitBangLink::transfer(const platform::Instruction& instruction) {
  return play(platform::instructionSteps(instruction, portImage));
}

}  // namespace common
