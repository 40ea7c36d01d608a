// SPDX-License-Identifier: MIT
#pragma once
// /proc/sys/dev/parport/parport0/base-addr: the emulated port's base as the
// kernel shows it, in decimal, a tab, 0 and a newline ("888\t0\n" for
// 0x0378). Other entries of parport0 and of other parportN look absent.

#include "emulator/front/device.h"
#include "emulator/front/front_run.h"

namespace emulator {

class ParportBaseAddr final : public Device {
 public:
  explicit constexpr ParportBaseAddr(FrontRun& run) : run_(run) {}

  Adapter adapter() const override { return Adapter::parallelPort; }
  PathMatch match(const char* path) const override;
  int open(const char* path, int flags) override;

 private:
  FrontRun& run_;
};

}  // namespace emulator
