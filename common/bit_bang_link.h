// SPDX-License-Identifier: MIT
#pragma once
// The bit-bang engine: whole instructions clocked over an adapter's pins,
// one bit at a time, paced by the bit delay.

#include <cstdint>
#include <memory>
#include <optional>

#include "common/delays.h"
#include "platform/adapter_link.h"
#include "platform/adapter_pins.h"
#include "platform/pin_steps.h"

namespace common {

// Plays the steps of platform/pin_steps.h: all at once where the pins have
// that path (playAtOnce), else one change at a time: each change is made
// from the kept image of all outputs, portImage, then its bit delays are
// waited and MISO is read where the steps say. Nothing is read back
// while sending: an instruction that reads gets its fourth byte clocked in,
// the others give 0xFF. A change that moves none of the adapter's lines (as
// the adapter tells) is left out. The bit delays are the engine's bus time;
// it never fails.
class BitBangLink final : public platform::AdapterLink {
 public:
  BitBangLink(std::unique_ptr<platform::AdapterPins> pins, Delays& delays)
      : pins_(std::move(pins)), delays_(delays) {}

  bool release() override;
  bool prepare() override;
  bool enterProgramming() override;
  platform::Answer transfer(const platform::Instruction& instruction) override;
  bool led(bool on) override;
  std::string failure() const override { return {}; }

  // 8 bits, most significant first: a pulse, then three changes a bit.
  void sendByte(std::uint8_t value);
  // 8 bits, most significant first, MISO read while SCK is high.
  std::uint8_t receiveByte();

 private:
  // portImage to the pins, unless the pins say it moves none of their lines.
  void writePort();
  void change(const platform::PinLevels& levels);
  std::uint8_t play(const platform::PinSteps& steps);

  std::unique_ptr<platform::AdapterPins> pins_;
  Delays& delays_;
  platform::PinLevels portImage;
  std::optional<platform::PinLevels> lastSet_;  // what the adapter was last given
};

}  // namespace common
