// SPDX-License-Identifier: MIT
#pragma once
// A USBtinyISP for a run with --adapter usbtiny: its usbfs node
// /dev/bus/usb/001/003 and the sysfs entry /sys/bus/usb/devices/1-2 that the
// programs find it by. It stands before the USBasp in the front's table,
// which answers every other usbfs node and sysfs entry as absent.
//
// As the USBasp's node (emulator/front/usbasp_device.h): the descriptor is
// one of the chip image, claiming interface 0 takes an exclusive flock on
// it, and USBDEVFS_CONTROL hands the vendor request to the emulated firmware
// (emulator/adapters/usbtiny_firmware.h), whose state is in the shared run
// state, waiting out its bus and clock time for real.

#include <array>
#include <atomic>
#include <cstddef>

#include "emulator/front/device.h"
#include "emulator/front/front_run.h"

namespace emulator {

inline constexpr const char* kUsbtinyNode = "/dev/bus/usb/001/003";
inline constexpr const char* kUsbtinySysfsName = "1-2";
inline constexpr unsigned kUsbtinyMinor = 2;  // (bus - 1) * 128 + device - 1

class UsbtinyNode final : public Device {
 public:
  explicit constexpr UsbtinyNode(FrontRun& run) : run_(run) {}

  Adapter adapter() const override { return Adapter::usbtiny; }
  PathMatch match(const char* path) const override;
  int open(const char* path, int flags) override;
  bool answersStat() const override { return true; }
  void fillStat(struct stat& st) const override;
  bool owns(int fd) const override;
  int ioctl(int fd, unsigned long request, void* argument) override;
  void closing(int fd) override;

 private:
  FrontRun& run_;
  std::array<std::atomic<bool>, kFrontMaxFds> fds_{};
};

// The attributes of /sys/bus/usb/devices/1-2 that a client reads.
class UsbtinySysfs final : public Device {
 public:
  explicit constexpr UsbtinySysfs(FrontRun& run) : run_(run) {}

  Adapter adapter() const override { return Adapter::usbtiny; }
  PathMatch match(const char* path) const override;
  int open(const char* path, int flags) override;
  bool answersStat() const override { return true; }
  void fillStat(struct stat& st) const override;

  // The folder's entries for a run that presents the USBtiny: index i of
  // the listing, or nullptr after the last.
  static const char* folderEntry(std::size_t i);

 private:
  FrontRun& run_;
};

}  // namespace emulator
