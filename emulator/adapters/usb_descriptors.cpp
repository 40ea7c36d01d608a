// SPDX-License-Identifier: MIT
#include "emulator/adapters/usb_descriptors.h"

#include <cstring>

namespace emulator {

namespace {

constexpr std::uint8_t kDeviceType = 1, kConfigurationType = 2, kStringType = 3, kInterfaceType = 4;
constexpr std::uint8_t kGetStatus = 0, kGetDescriptor = 6, kGetConfiguration = 8, kSetConfiguration = 9,
                       kGetInterface = 10;
constexpr std::uint16_t kUsb11 = 0x0110;
constexpr std::uint16_t kEnglishUs = 0x0409;
// The most a string descriptor holds: its two header bytes and 126 UTF-16 units.
constexpr std::size_t kStringCapacity = 254;

std::uint8_t low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t high(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

std::size_t copyOut(const std::uint8_t* from, std::size_t size, std::size_t limit, std::uint8_t* reply) {
  const std::size_t n = size < limit ? size : limit;
  std::memcpy(reply, from, n);
  return n;
}

// String `index` as a descriptor in `out`: its length, 0 when there is none.
std::size_t stringDescriptor(const UsbIdentity& identity, std::uint8_t index,
                             std::array<std::uint8_t, kStringCapacity>& out) {
  if (index == 0) {
    out = {4, kStringType, low(kEnglishUs), high(kEnglishUs)};
    return 4;
  }
  const char* text = index == 1 ? identity.manufacturer : index == 2 ? identity.productName : nullptr;
  if (text == nullptr) return 0;
  std::size_t n = 2;
  for (; *text != '\0' && n + 2 <= out.size(); ++text) {
    out[n++] = static_cast<std::uint8_t>(*text);
    out[n++] = 0;
  }
  out[0] = static_cast<std::uint8_t>(n);
  out[1] = kStringType;
  return n;
}

}  // namespace

std::array<std::uint8_t, kUsbDeviceDescriptorSize> usbDeviceDescriptor(const UsbIdentity& identity) {
  return {static_cast<std::uint8_t>(kUsbDeviceDescriptorSize),
          kDeviceType,
          low(kUsb11),
          high(kUsb11),
          identity.deviceClass,
          0,  // subclass
          0,  // protocol
          8,  // ep0's packet size on a low-speed bus
          low(identity.vendor),
          high(identity.vendor),
          low(identity.product),
          high(identity.product),
          low(identity.release),
          high(identity.release),
          static_cast<std::uint8_t>(identity.manufacturer != nullptr ? 1 : 0),  // iManufacturer
          2,  // iProduct
          0,  // no serial number
          1};  // one configuration
}

std::array<std::uint8_t, kUsbInterfaceDescriptorSize> usbInterfaceDescriptor(const UsbIdentity& identity) {
  return {static_cast<std::uint8_t>(kUsbInterfaceDescriptorSize),
          kInterfaceType,
          0,  // interface 0
          0,  // alternate setting 0
          0,  // no endpoint besides ep0
          identity.interfaceClass,
          0,
          0,
          0};  // no string
}

std::array<std::uint8_t, kUsbConfigurationSize> usbConfiguration(const UsbIdentity& identity) {
  std::array<std::uint8_t, kUsbConfigurationSize> c{9,
                                                    kConfigurationType,
                                                    low(kUsbConfigurationSize),
                                                    high(kUsbConfigurationSize),
                                                    1,     // one interface
                                                    1,     // bConfigurationValue
                                                    0,     // no string
                                                    0x80,  // bus powered
                                                    static_cast<std::uint8_t>(identity.maxPowerMilliamps / 2)};
  const auto interface = usbInterfaceDescriptor(identity);
  std::memcpy(c.data() + 9, interface.data(), interface.size());
  return c;
}

std::size_t usbfsDescriptorBytes(const UsbIdentity& identity, std::size_t offset, std::uint8_t* out,
                                 std::size_t capacity) {
  std::array<std::uint8_t, kUsbDeviceDescriptorSize + kUsbConfigurationSize> all{};
  const auto device = usbDeviceDescriptor(identity);
  const auto configuration = usbConfiguration(identity);
  std::memcpy(all.data(), device.data(), device.size());
  std::memcpy(all.data() + device.size(), configuration.data(), configuration.size());
  if (offset >= all.size()) return 0;
  return copyOut(all.data() + offset, all.size() - offset, capacity, out);
}

std::size_t usbStandardRequest(const UsbIdentity& identity, const UsbSetup& setup, std::uint8_t& configuration,
                               std::uint8_t* reply, std::size_t capacity) {
  const std::size_t limit = setup.length < capacity ? setup.length : capacity;
  const bool in = (setup.requestType & 0x80) != 0;
  if (in && setup.request == kGetDescriptor) {
    const std::uint8_t type = high(setup.value);
    if (type == kDeviceType) {
      const auto d = usbDeviceDescriptor(identity);
      return copyOut(d.data(), d.size(), limit, reply);
    }
    if (type == kConfigurationType) {
      const auto c = usbConfiguration(identity);
      return copyOut(c.data(), c.size(), limit, reply);
    }
    if (type == kStringType) {
      std::array<std::uint8_t, kStringCapacity> s{};
      const std::size_t n = stringDescriptor(identity, low(setup.value), s);
      return copyOut(s.data(), n, limit, reply);
    }
    return 0;
  }
  if (in && setup.request == kGetStatus) {
    const std::array<std::uint8_t, 2> status{};
    return copyOut(status.data(), status.size(), limit, reply);
  }
  if (in && setup.request == kGetConfiguration) return copyOut(&configuration, 1, limit, reply);
  if (in && setup.request == kGetInterface) {
    const std::uint8_t alternate = 0;
    return copyOut(&alternate, 1, limit, reply);
  }
  if (!in && setup.request == kSetConfiguration) configuration = low(setup.value);
  return 0;
}

}  // namespace emulator
