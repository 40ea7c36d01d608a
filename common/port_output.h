// SPDX-License-Identifier: MIT
#pragma once
// The output side of the programming adapter: the kept image of the data
// register and the writes made from it.

#include <cstdint>
#include <string>

#include "common/delays.h"
#include "common/settings.h"
#include "platform/adapter_wiring.h"
#include "platform/console.h"
#include "platform/io_port.h"

namespace common {

// The line that tells which port of the settings cannot be used, and why.
void printPortFailure(platform::Console& console, std::uint16_t dataPort,
                      const std::string& reason);

class PortOutput {
 public:
  PortOutput(const PortConfig& config, Delays& delays) : config_(config), delays_(delays) {}
  PortOutput(const PortOutput&) = delete;
  PortOutput& operator=(const PortOutput&) = delete;

  // The port that writes reach; a NullPort until one is attached.
  void attach(platform::IoPort& port) { port_ = &port; }
  // Writes go nowhere again (before the attached port is closed).
  void detach() { port_ = &nullPort_; }

  // Writes portImage to the data register.
  void writePort() { port_->write(config_.dataPort, portImage); }
  // Reads the status register.
  std::uint8_t readStatus() { return port_->read(config_.statusPort); }
  // Idle pattern, written, then a settleDelay.
  void releaseChip();

  void setBits(std::uint8_t mask) { portImage = static_cast<std::uint8_t>(portImage | mask); }
  void clearBits(std::uint8_t mask) {
    portImage = static_cast<std::uint8_t>(portImage & ~mask);
  }

  std::uint8_t portImage = platform::kAdapterWiring.idle;

 private:
  const PortConfig& config_;
  Delays& delays_;
  platform::NullPort nullPort_;
  platform::IoPort* port_ = &nullPort_;
};

}  // namespace common
