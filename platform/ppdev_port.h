// SPDX-License-Identifier: MIT
#pragma once
// Parallel ports through the Linux ppdev interface.

#include <cstdint>
#include <string>

#include "platform/device_calls.h"
#include "platform/io_port.h"

namespace platform {

// Finds the port whose base address (first number of
// /proc/sys/dev/parport/parportN/base-addr) equals the data address, opens
// /dev/parportN, takes a non-blocking flock on it, asks for exclusive access
// where the kernel grants it, claims it and sets the data lines to output.
// While a port is held, a signal that ends the program first writes the idle
// pattern to it and releases it (see platform/fatal_signals.h).
class PpdevPortAccess final : public PortAccess {
 public:
  explicit PpdevPortAccess(DeviceCalls& calls = posixDeviceCalls(),
                           std::string procRoot = "/proc/sys/dev/parport",
                           std::string devRoot = "/dev");
  PortOpening open(std::uint16_t dataAddress) override;

  // How many parportN entries are searched.
  static constexpr int kMaxPorts = 16;

 private:
  DeviceCalls& calls_;
  std::string procRoot_;
  std::string devRoot_;
};

}  // namespace platform
