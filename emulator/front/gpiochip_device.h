// SPDX-License-Identifier: MIT
#pragma once
// /dev/gpiochip0 for a run with a GPIO adapter: the emulated GPIO chip
// (emulator/adapters/gpio_chip.h) on the chip's and line requests'
// descriptors. Other /dev/gpiochipN look absent.
//
// The chip descriptor is a descriptor of the run state file. Each line
// request is a new open of that file, and holds its lines with open file
// description locks on one byte per line (far beyond the record): the
// kernel releases them when the last copy of the descriptor closes, also
// when the process dies, so a held line is busy for every other request of
// every process of the run exactly while it is held on a real chip.

#include <array>
#include <atomic>
#include <cstdint>

#include "emulator/adapters/gpio_chip.h"
#include "emulator/front/device.h"
#include "emulator/front/front_run.h"

namespace emulator {

// The character device numbers the chip shows (those of a gpiochip on a
// Raspberry Pi), and its sysfs dev entry's text, which names the same.
inline constexpr unsigned kGpiochipMajor = 254;
inline constexpr unsigned kGpiochipMinor = 0;
inline constexpr const char* kGpiochipSysfsDevText = "254:0\n";

class GpiochipDevice final : public Device {
 public:
  explicit constexpr GpiochipDevice(FrontRun& run) : run_(run) {}

  Adapter adapter() const override { return Adapter::gpio; }
  PathMatch match(const char* path) const override;
  int open(const char* path, int flags) override;
  // A character device, which the sysfs entry's numbers name.
  bool answersStat() const override { return true; }
  void fillStat(struct stat& st) const override;
  bool owns(int fd) const override;
  // The GPIO calls on the chip descriptor and on line requests.
  int ioctl(int fd, unsigned long request, void* argument) override;
  // A v2 line request reads edge events, which are not emulated: none ever
  // comes, so the read waits for a signal, or fails with EAGAIN when the
  // descriptor is non-blocking, as the kernel's does.
  ssize_t read(int fd, void* buffer, size_t size) override;
  void closing(int fd) override;

 private:
  enum class FdUse : std::uint8_t { none, chip, request };

  FrontRun& run_;
  GpioRequests requests_{};
  std::array<std::atomic<FdUse>, kFrontMaxFds> fds_{};
};

}  // namespace emulator
