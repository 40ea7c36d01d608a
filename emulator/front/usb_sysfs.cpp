// SPDX-License-Identifier: MIT
#include "emulator/front/usb_sysfs.h"

#include <fcntl.h>

#include <array>
#include <cstring>

#include "emulator/front/text_entry.h"

namespace emulator {

namespace {

enum class Attribute : std::uint8_t {
  idVendor,
  idProduct,
  bcdDevice,
  manufacturer,
  product,
  busnum,
  devnum,
  speed,
  bNumInterfaces,
  none,
};

constexpr std::array<const char*, 9> kNames{"idVendor", "idProduct", "bcdDevice", "manufacturer", "product",
                                            "busnum",   "devnum",    "speed",     "bNumInterfaces"};

Attribute attributeOf(const char* name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (std::strcmp(name, kNames[i]) == 0) return static_cast<Attribute>(i);
  }
  return Attribute::none;
}

struct Text {
  std::array<char, 64> chars{};
  std::size_t n = 0;
  void add(const char* s) {
    for (; *s != '\0' && n + 1 < chars.size(); ++s) chars[n++] = *s;
  }
  void hex4(std::uint16_t v) {
    constexpr const char* kDigits = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4) chars[n++] = kDigits[(v >> shift) & 0xF];
  }
  void decimal(unsigned v) {
    std::array<char, 10> d{};
    std::size_t k = 0;
    do {
      d[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (k > 0) chars[n++] = d[--k];
  }
};

// The attribute's text, as the kernel shows it.
Text attributeText(const UsbPlace& place, Attribute a) {
  const UsbIdentity& id = *place.identity;
  Text t;
  switch (a) {
    case Attribute::idVendor: t.hex4(id.vendor); break;
    case Attribute::idProduct: t.hex4(id.product); break;
    case Attribute::bcdDevice: t.hex4(id.release); break;
    case Attribute::manufacturer: t.add(id.manufacturer); break;
    case Attribute::product: t.add(id.productName); break;
    case Attribute::busnum: t.decimal(1); break;
    case Attribute::devnum: t.decimal(place.address); break;
    case Attribute::speed: t.add("1.5"); break;
    case Attribute::bNumInterfaces: t.add(" 1"); break;
    case Attribute::none: break;
  }
  t.add("\n");
  return t;
}

}  // namespace

PathMatch UsbSysfs::match(const char* path) const {
  const std::size_t length = std::strlen(kUsbDevicesFolder);
  if (std::strncmp(path, kUsbDevicesFolder, length) != 0 || path[length] != '/') return PathMatch::other;
  const char* rest = nullptr;
  const UsbPlace* place = usbPlaceOfSysfs(path, rest);
  if (place != &place_) return place != nullptr ? PathMatch::other : PathMatch::absent;
  if (rest[0] != '/') return PathMatch::absent;
  const Attribute a = attributeOf(rest + 1);
  // A device without a manufacturer string has no such attribute.
  const bool shown = a != Attribute::none && (a != Attribute::manufacturer || place_.identity->manufacturer != nullptr);
  return shown ? PathMatch::ours : PathMatch::absent;
}

int UsbSysfs::open(const char* path, int flags) {
  const char* name = std::strrchr(path, '/') + 1;
  const Attribute a = attributeOf(name);
  if (a == Attribute::none) return failWith(ENOENT);
  const Text t = attributeText(place_, a);
  return openTextEntry(run_, name, t.chars.data(), t.n, (flags & O_CLOEXEC) != 0);
}

void UsbSysfs::fillStat(struct stat& st) const {
  st = ownedStat();
  st.st_mode = S_IFREG | 0444;
  st.st_size = 4096;
}

}  // namespace emulator
