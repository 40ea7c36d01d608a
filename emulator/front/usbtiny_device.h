// SPDX-License-Identifier: MIT
#pragma once
// A USBtinyISP for a run with --adapter usbtiny: its usbfs node
// /dev/bus/usb/001/003 (usb_node.h: the descriptors, the standard requests
// and the claim) whose vendor requests go to the emulated firmware
// (emulator/adapters/usbtiny_firmware.h), its state in the shared run
// state, which waits out its bus and clock time for real. Its sysfs entry
// /sys/bus/usb/devices/1-2 is a UsbSysfs (usb_sysfs.h) at kUsbtinyPlace.

#include "emulator/front/usb_node.h"

namespace emulator {

class UsbtinyNode final : public UsbNode {
 public:
  explicit constexpr UsbtinyNode(FrontRun& run) : UsbNode(run, kUsbtinyPlace) {}

 private:
  int vendorControl(const usbdevfs_ctrltransfer& transfer, std::uint8_t* data) override;
};

}  // namespace emulator
