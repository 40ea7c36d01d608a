// SPDX-License-Identifier: MIT
#pragma once
// Byte access to the parallel port registers, and the opening of a port by
// the base address that the settings name: what the parallel port's pins
// (platform/adapters/parallel_pins.h) are made of.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// One parallel port held by the program. Addresses are the I/O addresses of
// the settings: the data register (written) and the status register (read).
//
// Contract of a port, kept by the ppdev port and owed by every port that
// stands in for it (an emulated adapter included):
// - write(data address, v) puts v on the data lines at once; a write to any
//   other address changes nothing.
// - read(status address) returns the status register as the lines give it
//   at that moment (the adapter's inverted MISO bit among them).
// - read of any other address, the data address included, returns 0xFF.
//   That is the program's own rule, not the hardware's: a real port reads
//   back the data latch at its data address (ppdev's PPRDATA, in forward
//   mode), but the program never reads the data register, it keeps its own
//   image of the outputs, so no port asks the device for it.
// - Neither call waits or reports a failure: should the system refuse an
//   access, the write is lost and the read gives 0xFF.
class IoPort {
 public:
  virtual ~IoPort() = default;
  virtual void write(std::uint16_t address, std::uint8_t value) = 0;
  virtual std::uint8_t read(std::uint16_t address) = 0;
};

// The outcome of opening a port: either a port, or the reason (UTF-8 text
// for the console) why the port cannot be used.
struct PortOpening {
  std::unique_ptr<IoPort> port;
  std::string failure;
};

// Opens the port whose data register is at `dataAddress`.
class PortAccess {
 public:
  virtual ~PortAccess() = default;
  virtual PortOpening open(std::uint16_t dataAddress) = 0;
};

// A port that accepts every write and reads all ones: a port with nothing
// behind it.
class NullPort final : public IoPort {
 public:
  void write(std::uint16_t, std::uint8_t) override {}
  std::uint8_t read(std::uint16_t) override { return 0xFF; }
};

}  // namespace platform
