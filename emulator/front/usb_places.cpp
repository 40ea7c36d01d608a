// SPDX-License-Identifier: MIT
#include "emulator/front/usb_places.h"

#include <dirent.h>

#include <cstring>

namespace emulator {

namespace {

// Appends `value` in decimal, at least `width` digits, to `out` at `n`.
template <std::size_t N>
void appendNumber(std::array<char, N>& out, std::size_t& n, unsigned value, unsigned width) {
  std::array<char, 10> digits{};
  unsigned count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || count < width);
  while (count > 0 && n + 1 < N) out[n++] = digits[--count];
  out[n] = '\0';
}

template <std::size_t N>
void appendText(std::array<char, N>& out, std::size_t& n, const char* text) {
  for (; *text != '\0' && n + 1 < N; ++text) out[n++] = *text;
  out[n] = '\0';
}

bool sameFolder(const char* path, const char* folder) {
  const std::size_t length = std::strlen(folder);
  return std::strncmp(path, folder, length) == 0 &&
         (path[length] == '\0' || (path[length] == '/' && path[length + 1] == '\0'));
}

const UsbPlace* presented(Adapter adapter) {
  for (const UsbPlace* place : kUsbPlaces) {
    if (place->adapter == adapter) return place;
  }
  return nullptr;
}

}  // namespace

UsbNodePath usbNodePath(const UsbPlace& place) {
  UsbNodePath p{};
  std::size_t n = 0;
  appendText(p.text, n, kUsbBusFolder);
  appendText(p.text, n, "/");
  appendNumber(p.text, n, place.address, 3);
  return p;
}

UsbSysfsName usbSysfsName(const UsbPlace& place) {
  UsbSysfsName s{};
  std::size_t n = 0;
  appendText(s.text, n, "1-");
  appendNumber(s.text, n, place.port, 1);
  return s;
}

const UsbPlace* usbPlaceOfNode(const char* path) {
  for (const UsbPlace* place : kUsbPlaces) {
    if (std::strcmp(path, usbNodePath(*place).text.data()) == 0) return place;
  }
  return nullptr;
}

const UsbPlace* usbPlaceOfSysfs(const char* path, const char*& rest) {
  const std::size_t length = std::strlen(kUsbDevicesFolder);
  if (std::strncmp(path, kUsbDevicesFolder, length) != 0 || path[length] != '/') return nullptr;
  for (const UsbPlace* place : kUsbPlaces) {
    const UsbSysfsName name = usbSysfsName(*place);
    const std::size_t nameLength = std::strlen(name.text.data());
    const char* entry = path + length + 1;
    if (std::strncmp(entry, name.text.data(), nameLength) == 0 && (entry[nameLength] == '/' || entry[nameLength] == '\0')) {
      rest = entry + nameLength;
      return place;
    }
  }
  return nullptr;
}

UsbFolder usbFolderOf(const char* path) {
  if (path == nullptr) return UsbFolder::none;
  if (sameFolder(path, kUsbfsFolder)) return UsbFolder::usbfs;
  if (sameFolder(path, kUsbBusFolder)) return UsbFolder::bus;
  if (sameFolder(path, kUsbDevicesFolder)) return UsbFolder::devices;
  return UsbFolder::none;
}

bool usbFolderShown(UsbFolder folder, Adapter adapter) {
  return folder != UsbFolder::none && (folder != UsbFolder::bus || presented(adapter) != nullptr);
}

bool usbFolderEntry(UsbFolder folder, Adapter adapter, std::size_t i, UsbFolderEntry& entry) {
  const UsbPlace* place = presented(adapter);
  if (place == nullptr) return false;
  std::size_t n = 0;
  entry = {};
  if (folder == UsbFolder::usbfs && i == 0) {
    entry.type = DT_DIR;
    appendText(entry.name, n, kUsbBusFolder + std::strlen(kUsbfsFolder) + 1);
    return true;
  }
  if (folder == UsbFolder::bus && i == 0) {
    entry.type = DT_CHR;
    appendNumber(entry.name, n, place->address, 3);
    return true;
  }
  if (folder == UsbFolder::devices && i < 3) {
    // The root hub, the device and its interface, as sysfs links them.
    entry.type = DT_LNK;
    if (i == 0) {
      appendText(entry.name, n, "usb1");
    } else {
      appendText(entry.name, n, usbSysfsName(*place).text.data());
      if (i == 2) appendText(entry.name, n, ":1.0");
    }
    return true;
  }
  return false;
}

}  // namespace emulator
