// SPDX-License-Identifier: MIT
#pragma once
// The sysfs entry /sys/bus/usb/devices/1-PORT of one of the front's USB
// devices (usb_places.h): the attributes a client finds the device by,
// from its identity and place, as the kernel shows a low-speed device on
// bus 1. Its other attributes, and the entries of devices the run does
// not present, look absent.

#include "emulator/front/device.h"
#include "emulator/front/front_run.h"
#include "emulator/front/usb_places.h"

namespace emulator {

class UsbSysfs final : public Device {
 public:
  constexpr UsbSysfs(FrontRun& run, const UsbPlace& place) : run_(run), place_(place) {}

  Adapter adapter() const override { return place_.adapter; }
  PathMatch match(const char* path) const override;
  int open(const char* path, int flags) override;
  bool answersStat() const override { return true; }
  void fillStat(struct stat& st) const override;

 private:
  FrontRun& run_;
  const UsbPlace& place_;
};

}  // namespace emulator
