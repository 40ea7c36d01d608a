// SPDX-License-Identifier: MIT
#pragma once
// The standard side of an emulated USB device: a low-speed device of one
// configuration with one interface and no endpoint besides ep0, as the
// adapters' firmwares (V-USB and the like) present themselves. From its
// identity come the descriptors, the string descriptors (language 0x0409,
// the manufacturer as string 1, the product as string 2, no serial number)
// and the answers to the standard requests on ep0; the vendor requests are
// the firmware's own (usbasp_firmware.h).
//
// Nothing here allocates or calls the operating system.

#include <array>
#include <cstddef>
#include <cstdint>

namespace emulator {

struct UsbIdentity {
  std::uint16_t vendor;
  std::uint16_t product;
  std::uint16_t release;  // bcdDevice
  std::uint8_t deviceClass;
  std::uint8_t interfaceClass;
  std::uint8_t maxPowerMilliamps;  // drawn from the bus
  const char* manufacturer;        // string 1, ASCII; nullptr: none
  const char* productName;         // string 2, ASCII
};

// One frame of a low-speed bus: what a control transfer costs the host
// before and after the device's work.
inline constexpr std::uint64_t kUsbControlNanoseconds = 1'000'000;

inline constexpr std::size_t kUsbDeviceDescriptorSize = 18;
inline constexpr std::size_t kUsbInterfaceDescriptorSize = 9;
// The configuration descriptor with its one interface.
inline constexpr std::size_t kUsbConfigurationSize = 9 + kUsbInterfaceDescriptorSize;

std::array<std::uint8_t, kUsbDeviceDescriptorSize> usbDeviceDescriptor(const UsbIdentity& identity);
std::array<std::uint8_t, kUsbInterfaceDescriptorSize> usbInterfaceDescriptor(const UsbIdentity& identity);
std::array<std::uint8_t, kUsbConfigurationSize> usbConfiguration(const UsbIdentity& identity);

// What a read of the device's usbfs node gives from `offset` on: the device
// descriptor, then the configuration. Writes at most `capacity` bytes and
// returns their count (0 at the end).
std::size_t usbfsDescriptorBytes(const UsbIdentity& identity, std::size_t offset, std::uint8_t* out,
                                 std::size_t capacity);

// A setup packet.
struct UsbSetup {
  std::uint8_t requestType;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
  std::uint16_t length;
};

// Whether `setup` is a standard request (bRequestType's type bits 0).
constexpr bool isStandardRequest(const UsbSetup& setup) { return (setup.requestType & 0x60) == 0; }

// A standard request as the device's USB stack (V-USB's) answers it: the
// count of reply bytes written to `reply`, at most `capacity` and at most
// setup.length. GET_DESCRIPTOR gives the device and configuration
// descriptors and strings 0 to 2; GET_STATUS two zero bytes (bus powered);
// GET_CONFIGURATION `configuration`, which SET_CONFIGURATION sets;
// GET_INTERFACE 0. Every other request, and a descriptor the device does
// not have, is taken with no reply bytes: such a stack stalls nothing.
std::size_t usbStandardRequest(const UsbIdentity& identity, const UsbSetup& setup, std::uint8_t& configuration,
                               std::uint8_t* reply, std::size_t capacity);

}  // namespace emulator
