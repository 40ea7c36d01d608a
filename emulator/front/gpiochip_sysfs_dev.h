// SPDX-License-Identifier: MIT
#pragma once
// /sys/bus/gpio/devices/gpiochip0/dev for a run with a GPIO adapter: the
// chip device's numbers, as libgpiod checks them ("254:0\n"). Every other
// path of gpiochipN's sysfs folders looks absent.

#include "emulator/front/device.h"
#include "emulator/front/front_run.h"

namespace emulator {

class GpiochipSysfsDev final : public Device {
 public:
  explicit constexpr GpiochipSysfsDev(FrontRun& run) : run_(run) {}

  Adapter adapter() const override { return Adapter::gpio; }
  PathMatch match(const char* path) const override;
  int open(const char* path, int flags) override;
  // A small file, as sysfs shows its attributes.
  bool answersStat() const override { return true; }
  void fillStat(struct stat& st) const override;

 private:
  FrontRun& run_;
};

}  // namespace emulator
