// SPDX-License-Identifier: MIT
#pragma once
// Where the front shows its USB devices: each on a port of bus 1's root
// hub with an address of its own, so its usbfs node
// /dev/bus/usb/001/ADDRESS and its sysfs entry /sys/bus/usb/devices/1-PORT
// name it alone. A run presents the one of its adapter; the folders that
// list USB devices (/dev/bus/usb, /dev/bus/usb/001, /sys/bus/usb/devices)
// list only that one, and nothing in any other run under the emulator.
// Nothing here allocates or locks.

#include <array>
#include <cstddef>
#include <cstdint>

#include "emulator/adapters/usb_descriptors.h"
#include "emulator/adapters/usbasp_firmware.h"
#include "emulator/adapters/usbtiny_firmware.h"
#include "emulator/chip/emulation.h"

namespace emulator {

struct UsbPlace {
  Adapter adapter;  // whose runs present it
  const UsbIdentity* identity;
  std::uint8_t port;     // on the root hub
  std::uint8_t address;  // the device number on the bus
};

inline constexpr UsbPlace kUsbaspPlace{Adapter::usbasp, &kUsbaspIdentity, 1, 2};
inline constexpr UsbPlace kUsbtinyPlace{Adapter::usbtiny, &kUsbtinyIdentity, 2, 3};

// Every USB device of the front.
inline constexpr std::array<const UsbPlace*, 2> kUsbPlaces{&kUsbaspPlace, &kUsbtinyPlace};

// Whether each has a port, an address and an adapter of its own (paths and
// listings find a device by them).
consteval bool usbPlacesDistinct() {
  for (std::size_t i = 0; i < kUsbPlaces.size(); ++i) {
    if (kUsbPlaces[i]->port == 0 || kUsbPlaces[i]->address < 2) return false;  // the root hub's
    for (std::size_t j = i + 1; j < kUsbPlaces.size(); ++j) {
      if (kUsbPlaces[i]->port == kUsbPlaces[j]->port || kUsbPlaces[i]->address == kUsbPlaces[j]->address ||
          kUsbPlaces[i]->adapter == kUsbPlaces[j]->adapter) {
        return false;
      }
    }
  }
  return true;
}
static_assert(usbPlacesDistinct());

inline constexpr const char* kUsbfsFolder = "/dev/bus/usb";
inline constexpr const char* kUsbBusFolder = "/dev/bus/usb/001";
inline constexpr const char* kUsbDevicesFolder = "/sys/bus/usb/devices";
inline constexpr unsigned kUsbMajor = 189;  // usb_device

// The place's usbfs node and sysfs name, as text.
struct UsbNodePath {
  std::array<char, 24> text;
};
struct UsbSysfsName {
  std::array<char, 8> text;
};
UsbNodePath usbNodePath(const UsbPlace& place);
UsbSysfsName usbSysfsName(const UsbPlace& place);

// The place whose node `path` is, or nullptr.
const UsbPlace* usbPlaceOfNode(const char* path);
// The place whose sysfs entry `path` (below kUsbDevicesFolder) is in, or
// nullptr; `rest` then points at what follows the entry's name.
const UsbPlace* usbPlaceOfSysfs(const char* path, const char*& rest);

// The folders that list USB devices.
enum class UsbFolder : std::uint8_t { none, usbfs, bus, devices };

// Which of them `path` names (a trailing slash allowed).
UsbFolder usbFolderOf(const char* path);

struct UsbFolderEntry {
  unsigned char type;  // DT_DIR, DT_CHR or DT_LNK, as the kernel lists it
  std::array<char, 16> name;
};

// Entry `i` of `folder` in a run that presents `adapter`; false after the
// last.
bool usbFolderEntry(UsbFolder folder, Adapter adapter, std::size_t i, UsbFolderEntry& entry);

// Whether `folder` exists in a run that presents `adapter`: the bus
// folder only where a USB device is presented.
bool usbFolderShown(UsbFolder folder, Adapter adapter);

}  // namespace emulator
