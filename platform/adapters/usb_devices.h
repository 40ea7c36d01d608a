// SPDX-License-Identifier: MIT
#pragma once
// The USB programmers reached through the kernel's usbfs (the USBasp, the
// USBtiny family): finding them, choosing one, opening it, one vendor
// request, why a request failed, and the slot through which a fatal signal
// switches the held one off.
//
// Finding: the entries of /sys/bus/usb/devices (interfaces, "1-1:1.0",
// skipped) whose idVendor and idProduct are one of the family's ids, and
// whose product string is the family's where the family has one; their
// busnum, devnum and serial. Each attribute is read whole. The node is
// /dev/bus/usb/BBB/DDD; it is opened read-write and interface 0 claimed
// (USBDEVFS_CLAIMINTERFACE: one program at a time).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_calls.h"

namespace platform {

struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbId&) const = default;
};

struct UsbDevice {
  unsigned bus = 0;
  unsigned device = 0;
  UsbId id;
  std::optional<std::string> serial;
};

// A family of devices as the search and the messages name it.
struct UsbFamily {
  std::string_view name;                    // "USBasp", in messages
  std::string_view setting;                 // its KORNWICK_ADAPTER prefix: "usbasp"
  std::span<const UsbId> ids;
  std::optional<std::string_view> product;  // the product string, where it tells the family
  std::string_view udevRule;                // the rule that gives the plugdev group access
};

// The family's devices on the machine, in the order sysfs lists them.
std::vector<UsbDevice> findUsbDevices(DeviceCalls& calls, const UsbFamily& family);

// The one device to use: the one whose serial string is `serial`, else the
// only one found; otherwise the failure line.
struct UsbChoice {
  std::optional<UsbDevice> device;
  std::string failure;
};
UsbChoice chooseUsbDevice(std::vector<UsbDevice> found, const std::optional<std::string>& serial,
                          const UsbFamily& family);

// "/dev/bus/usb/001/002".
std::string usbNodePath(const UsbDevice& device);
// "バス 001 デバイス 002".
std::string usbPlace(const UsbDevice& device);
// "USBasp（バス 001 デバイス 002）", for the messages.
std::string usbDeviceName(const UsbFamily& family, const UsbDevice& device);

// The node opened and interface 0 claimed: its descriptor, or -1 and the
// failure line (nothing left open).
struct UsbOpening {
  int fd = -1;
  std::string failure;
};
UsbOpening openUsbDevice(DeviceCalls& calls, const UsbDevice& device, const UsbFamily& family);
// Interface 0 released and the node closed.
void closeUsbDevice(DeviceCalls& calls, int fd);

// One vendor request to the device on endpoint 0, device to host (every
// request of these programmers reads its answer, if any, into `data`):
// the reply's length, or -1 with errno set. Async-signal-safe: one ioctl.
int usbVendorRequest(DeviceCalls& calls, int fd, std::uint8_t code, std::uint16_t value,
                     std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                     unsigned timeoutMilliseconds);

// What a request fails with once the device has been unplugged.
bool usbUnplugged(int error);
// Why a request to the device `name` failed, in one line.
std::string usbRequestReason(int error, const std::string& name);
// A reply of another length than the request gives.
std::string usbWrongLengthReason(const std::string& name, const char* what, long n, int expected);

// The device this process holds, for the fatal-signal handler: while it is
// on, its off request (code, wValue 0, wIndex 0, `offLength` reply bytes at
// most 4) is sent with a short timeout; then interface 0 is released and the
// node closed. The programs hold one at a time.
// Returns the cleanup handle (registerCleanup of platform/fatal_signals.h).
int holdUsbDevice(DeviceCalls& calls, int fd, std::uint8_t offRequest, std::uint16_t offLength);
// Whether the held device is on (its off request is owed). Async-signal-safe.
void markUsbDeviceOn(bool on);
// The signal action withdrawn: the caller switches off and closes itself.
void letGoUsbDevice(int fd, int handle);

}  // namespace platform
