// SPDX-License-Identifier: MIT
#pragma once
// A USBasp for a run with --adapter usbasp: its usbfs node
// /dev/bus/usb/001/002 (usb_node.h: the descriptors, the standard requests
// and the claim) whose vendor requests go to the emulated firmware
// (emulator/adapters/usbasp_firmware.h), its state in the shared run
// state, which waits out its bus and clock time for real. Its sysfs entry
// /sys/bus/usb/devices/1-1 is a UsbSysfs (usb_sysfs.h) at kUsbaspPlace.

#include "emulator/front/usb_node.h"

namespace emulator {

class UsbaspNode final : public UsbNode {
 public:
  explicit constexpr UsbaspNode(FrontRun& run) : UsbNode(run, kUsbaspPlace) {}

 private:
  int vendorControl(const usbdevfs_ctrltransfer& transfer, std::uint8_t* data) override;
};

}  // namespace emulator
