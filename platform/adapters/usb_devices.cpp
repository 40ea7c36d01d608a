// SPDX-License-Identifier: MIT
#include "platform/adapters/usb_devices.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fatal_signals.h"
#include "platform/printable_text.h"
#include "platform/setting_text.h"

namespace platform {

namespace {

constexpr const char* kDevicesFolder = "/sys/bus/usb/devices";
constexpr unsigned kSignalTimeoutMilliseconds = 500;  // a signal action must not hang
constexpr std::size_t kReadChunk = 256;
// sysfs shows an attribute in one page at most; anything longer is not one.
constexpr std::size_t kAttributeLimit = 4096;

// A sysfs attribute's whole text without its line end; nullopt when
// unreadable.
std::optional<std::string> attribute(DeviceCalls& calls, const std::string& path) {
  const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, kReadChunk> buffer{};
  while (text.size() <= kAttributeLimit) {
    const long n = calls.read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      calls.close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  calls.close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Four hexadecimal digits, as sysfs shows an id.
std::optional<std::uint16_t> hexId(const std::optional<std::string>& text) {
  if (!text || text->size() != 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : *text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<std::uint16_t>(value);
}

// A bus or device number: at most three digits.
std::optional<unsigned> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return decimalValue(*text, 3);
}

std::string threeDigits(unsigned value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%03u", value % 1000);
  return text.data();
}

// The device this process holds, for the fatal-signal handler; written
// before the action is registered.
struct HeldUsbDevice {
  std::atomic<int> fd{-1};
  std::atomic<DeviceCalls*> calls{nullptr};
  std::atomic<bool> on{false};
  std::uint8_t offRequest = 0;
  std::uint16_t offLength = 0;
  std::array<std::uint8_t, 4> reply{};
  unsigned int interface = 0;
};
HeldUsbDevice heldUsb;

// Run from the fatal-signal handler: the device off, the interface free.
// Async-signal-safe: three system calls on the slot.
void switchOffOnSignal(int fd) {
  int expected = fd;
  if (!heldUsb.fd.compare_exchange_strong(expected, -1)) return;
  DeviceCalls& calls = *heldUsb.calls.load();
  if (heldUsb.on.load()) {
    usbVendorRequest(calls, fd, heldUsb.offRequest, 0, 0, heldUsb.reply.data(), heldUsb.offLength,
                     kSignalTimeoutMilliseconds);
  }
  calls.ioctl(fd, USBDEVFS_RELEASEINTERFACE, &heldUsb.interface);
  calls.close(fd);
}

}  // namespace

std::vector<UsbDevice> findUsbDevices(DeviceCalls& calls, const UsbFamily& family) {
  std::vector<UsbDevice> found;
  for (const std::string& name : calls.folderEntries(kDevicesFolder)) {
    // Interfaces (1-1:1.0) carry no device attributes.
    if (name.find(':') != std::string::npos) continue;
    const std::string folder = std::string(kDevicesFolder) + "/" + name + "/";
    const std::optional<std::uint16_t> vendor = hexId(attribute(calls, folder + "idVendor"));
    const std::optional<std::uint16_t> product = hexId(attribute(calls, folder + "idProduct"));
    if (!vendor || !product) continue;
    const UsbId id{*vendor, *product};
    bool known = false;
    for (const UsbId& wanted : family.ids) known = known || wanted == id;
    if (!known) continue;
    if (family.product && attribute(calls, folder + "product") != *family.product) continue;
    const std::optional<unsigned> bus = decimal(attribute(calls, folder + "busnum"));
    const std::optional<unsigned> device = decimal(attribute(calls, folder + "devnum"));
    if (!bus || !device) continue;
    found.push_back({*bus, *device, id, attribute(calls, folder + "serial")});
  }
  return found;
}

UsbChoice chooseUsbDevice(std::vector<UsbDevice> found, const std::optional<std::string>& serial,
                          const UsbFamily& family) {
  const std::string name(family.name);
  if (serial) {
    std::erase_if(found, [&](const UsbDevice& d) { return d.serial != serial; });
    if (found.empty()) {
      return {std::nullopt, "シリアル番号「" + printableText(*serial) + "」の " + name + " が見つかりません"};
    }
  }
  if (found.empty()) return {std::nullopt, name + " が見つかりません（USB の接続を確かめてください）"};
  if (found.size() > 1) {
    std::string serials;
    for (const UsbDevice& d : found) {
      serials += serials.empty() ? "" : ", ";
      serials += d.serial ? printableText(*d.serial) : "（なし）";
    }
    return {std::nullopt, name + " が " + std::to_string(found.size()) + " 台あります（KORNWICK_ADAPTER=" +
                              std::string(family.setting) + ":serial=… で選んでください: " + serials + "）"};
  }
  return {found.front(), {}};
}

std::string usbNodePath(const UsbDevice& device) {
  return "/dev/bus/usb/" + threeDigits(device.bus) + "/" + threeDigits(device.device);
}

std::string usbPlace(const UsbDevice& device) {
  return "バス " + threeDigits(device.bus) + " デバイス " + threeDigits(device.device);
}

std::string usbDeviceName(const UsbFamily& family, const UsbDevice& device) {
  return std::string(family.name) + "（" + usbPlace(device) + "）";
}

UsbOpening openUsbDevice(DeviceCalls& calls, const UsbDevice& device, const UsbFamily& family) {
  const std::string path = usbNodePath(device);
  const std::string name = usbDeviceName(family, device);
  const int fd = calls.open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      return {-1, path + " のアクセス権がありません（udev ルール " + std::string(family.udevRule) +
                      " を入れ plugdev グループに入ってください）"};
    }
    if (error == ENOENT || error == ENODEV) return {-1, usbRequestReason(ENODEV, name)};
    return {-1, path + ": " + std::strerror(error)};
  }
  unsigned int interface = 0;
  if (calls.ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
    const int error = errno;
    calls.close(fd);
    if (error == EBUSY) return {-1, name + "は他のプログラムが使用中です"};
    return {-1, usbRequestReason(error, name)};
  }
  return {fd, {}};
}

void closeUsbDevice(DeviceCalls& calls, int fd) {
  unsigned int interface = 0;
  calls.ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface);
  calls.close(fd);
}

int usbVendorRequest(DeviceCalls& calls, int fd, std::uint8_t code, std::uint16_t value,
                     std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                     unsigned timeoutMilliseconds) {
  usbdevfs_ctrltransfer transfer{};
  transfer.bRequestType = 0xC0;  // device to host, vendor, to the device
  transfer.bRequest = code;
  transfer.wValue = value;
  transfer.wIndex = index;
  transfer.wLength = length;
  transfer.timeout = timeoutMilliseconds;
  transfer.data = data;
  return calls.ioctl(fd, USBDEVFS_CONTROL, &transfer);
}

bool usbUnplugged(int error) {
  return error == ENODEV || error == ESHUTDOWN || error == EPROTO || error == ENOENT;
}

std::string usbRequestReason(int error, const std::string& name) {
  if (usbUnplugged(error)) return name + "が外されました（USB の接続を確かめてください）";
  switch (error) {
    case ETIMEDOUT:
      return name + "が応答しません";
    case EPIPE:
      return name + "が要求を受け付けません";
    default:
      return name + ": " + std::strerror(error);
  }
}

std::string usbWrongLengthReason(const std::string& name, const char* what, long n, int expected) {
  return name + "の " + what + " の応答が " + std::to_string(n) + " バイトです（" +
         std::to_string(expected) + " バイトのはずです）";
}

int holdUsbDevice(DeviceCalls& calls, int fd, std::uint8_t offRequest, std::uint16_t offLength) {
  heldUsb.calls.store(&calls);
  heldUsb.on.store(false);
  heldUsb.offRequest = offRequest;
  heldUsb.offLength = offLength < heldUsb.reply.size() ? offLength : static_cast<std::uint16_t>(heldUsb.reply.size());
  heldUsb.interface = 0;
  heldUsb.fd.store(fd);
  return registerCleanup(switchOffOnSignal, fd);
}

void markUsbDeviceOn(bool on) { heldUsb.on.store(on); }

void letGoUsbDevice(int fd, int handle) {
  unregisterCleanup(handle);
  int expected = fd;
  heldUsb.fd.compare_exchange_strong(expected, -1);
}

}  // namespace platform
