// SPDX-License-Identifier: MIT
#include "emulator/front/gpiochip_sysfs_dev.h"

#include <fcntl.h>

#include <cstring>

#include "emulator/front/gpiochip_device.h"
#include "emulator/front/text_entry.h"

namespace emulator {

PathMatch GpiochipSysfsDev::match(const char* path) const {
  constexpr const char* kSysfs = "/sys/bus/gpio/devices/gpiochip";
  if (!startsWith(path, kSysfs)) return PathMatch::other;
  const char* number = path + std::strlen(kSysfs);
  const char* end = number;
  while (*end >= '0' && *end <= '9') ++end;
  if (!allDigits(number, end) || (*end != '\0' && *end != '/')) return PathMatch::other;
  return std::strcmp(number, "0/dev") == 0 ? PathMatch::ours : PathMatch::absent;
}

int GpiochipSysfsDev::open(const char*, int flags) {
  return openTextEntry(run_, "gpiochip0-dev", kGpiochipSysfsDevText, std::strlen(kGpiochipSysfsDevText),
                       (flags & O_CLOEXEC) != 0);
}

void GpiochipSysfsDev::fillStat(struct stat& st) const {
  st = ownedStat();
  st.st_mode = S_IFREG | 0444;
  st.st_size = 4096;
}

}  // namespace emulator
