// SPDX-License-Identifier: MIT
#pragma once
// The bit-bang adapter on a parallel port: its pins through the port's data
// and status registers, as platform/adapter_wiring.h wires them.

#include <cstdint>
#include <memory>

#include "platform/adapter_access.h"
#include "platform/io_port.h"

namespace platform {

// Every change of the pins is one write of the data register; MISO is read
// from the status register of the layout that goes with the data address
// (inverted: a clear bit carries a 1 from the chip).
class ParallelPins final : public AdapterPins {
 public:
  ParallelPins(std::unique_ptr<IoPort> port, std::uint16_t dataAddress);
  void set(const PinLevels& levels) override;
  bool miso() override;

 private:
  std::unique_ptr<IoPort> port_;
  std::uint16_t data_;
  std::uint16_t status_;
  std::uint8_t notMiso_;
};

// The adapters of the parallel ports that `ports` opens by their data
// address (ppdev on a real machine, the emulated adapter in tests).
class ParallelPortAdapter final : public AdapterAccess {
 public:
  explicit ParallelPortAdapter(PortAccess& ports) : ports_(ports) {}
  AdapterOpening open(std::uint16_t dataAddress) override;

 private:
  PortAccess& ports_;
};

}  // namespace platform
