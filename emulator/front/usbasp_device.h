// SPDX-License-Identifier: MIT
#pragma once
// A USBasp for a run with --adapter usbasp: its usbfs node
// /dev/bus/usb/001/002 and the sysfs entry /sys/bus/usb/devices/1-1 that
// the programs find it by. Other usbfs nodes and sysfs entries look absent
// (the folder lists only the USBasp), so a program under the emulator never
// reaches a real USB device.
//
// The node's descriptor is a descriptor of the chip image. Claiming
// interface 0 takes an exclusive flock on it: the kernel drops it when the
// descriptor closes or the process dies, as usbfs releases a claimed
// interface, and meanwhile another claim, a GPIO request or a held parallel
// port on the same image (of this run or another launcher's) meets EBUSY. USBDEVFS_CONTROL hands the vendor request to the
// emulated firmware (emulator/adapters/usbasp_firmware.h), whose state is
// in the shared run state, and waits out its bus and clock time for real.

#include <array>
#include <atomic>
#include <cstdint>

#include "emulator/front/device.h"
#include "emulator/front/front_run.h"

namespace emulator {

inline constexpr const char* kUsbaspNode = "/dev/bus/usb/001/002";
inline constexpr const char* kUsbDevicesFolder = "/sys/bus/usb/devices";
inline constexpr const char* kUsbaspSysfsName = "1-1";
inline constexpr unsigned kUsbMajor = 189;    // usb_device
inline constexpr unsigned kUsbaspMinor = 1;   // (bus - 1) * 128 + device - 1

class UsbaspNode final : public Device {
 public:
  explicit constexpr UsbaspNode(FrontRun& run) : run_(run) {}

  Adapter adapter() const override { return Adapter::usbasp; }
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

// The attributes of /sys/bus/usb/devices/1-1 that a client reads.
class UsbaspSysfs final : public Device {
 public:
  explicit constexpr UsbaspSysfs(FrontRun& run) : run_(run) {}

  Adapter adapter() const override { return Adapter::usbasp; }
  PathMatch match(const char* path) const override;
  int open(const char* path, int flags) override;
  bool answersStat() const override { return true; }
  void fillStat(struct stat& st) const override;

  // The folder's entries for a run that presents the USBasp: index i of
  // the listing, or nullptr after the last.
  static const char* folderEntry(std::size_t i);

 private:
  FrontRun& run_;
};

}  // namespace emulator
