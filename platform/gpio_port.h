// SPDX-License-Identifier: MIT
#pragma once
// The adapter's signals on lines of a GPIO chip, through the kernel's GPIO
// character device (uAPI v2), behind the same port interface as ppdev.

#include <cstdint>
#include <string>

#include "platform/adapter_choice.h"
#include "platform/device_calls.h"
#include "platform/io_port.h"

namespace platform {

// Opens the chip, checks that it has the wired lines and requests them in
// one GPIO_V2_GET_LINE_IOCTL under the consumer name: MOSI, SCK, RESET (and
// LED) as outputs starting at their idle levels, MISO as input. The chip
// descriptor is closed again; the port holds only the line request.
//
// A write of the data register sets every output line in one
// GPIO_V2_LINE_SET_VALUES_IOCTL; a read of the status register that goes
// with it reads MISO with GPIO_V2_LINE_GET_VALUES_IOCTL. The address passed
// to open() only selects those two addresses (and the PC-98 status layout
// for 0x0040); the lines are the same for every address.
//
// While the lines are held, a signal that ends the program sets them idle
// (RESET released, LED off) and releases them.
class GpioPortAccess final : public PortAccess {
 public:
  GpioPortAccess(GpioWiring wiring, std::string consumer,
                 DeviceCalls& calls = posixDeviceCalls());
  PortOpening open(std::uint16_t dataAddress) override;

 private:
  GpioWiring wiring_;
  std::string consumer_;
  DeviceCalls& calls_;
};

}  // namespace platform
