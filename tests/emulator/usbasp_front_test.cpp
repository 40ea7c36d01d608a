// SPDX-License-Identifier: MIT
// The USBasp front with a plain usbfs program: what a libusb-0.1 client
// finds it by (the listings, the descriptors, the strings), only in a run
// that presents it; and an emulated request runs whole before a signal's
// handler does, as a system call does, so the handler's own requests never
// land inside one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/emulator/launch.h"

namespace {

using emutest::Launch;

const std::string kUsbaspProbe = AT90S_EMU_USBASP_PROBE;

class UsbaspFront : public emutest::LaunchTest {};

TEST_F(UsbaspFront, ASignalDuringARequestIsTakenWhenItReturns) {
  Launch run(folder, {"-q", "--adapter", "usbasp", "--", kUsbaspProbe, "signal-in-transmit"});
  EXPECT_EQ(run.line(), "handled 0 ms before the return");
  EXPECT_EQ(run.finish(), 0);
}

// The probe's lines, from the front alone: the descriptors as the USBasp's
// firmware (V-USB, 16c0:05dc, release 1.04, 50 mA) has them.
TEST_F(UsbaspFront, PresentsItsListingsDescriptorsAndStrings) {
  Launch run(folder, {"-q", "--adapter", "usbasp", "--", kUsbaspProbe, "describe"});
  const std::vector<std::string> expected{
      "usbfs: 001",
      "bus: 002",
      "sysfs: usb1 1-1 1-1:1.0",
      "read 18: 12 01 10 01 ff 00 00 08 c0 16 dc 05 04 01 01 02 00 01",
      "read 64: 09 02 12 00 01 01 00 80 19 09 04 00 00 00 00 00 00 00",
      "read 64: ",
      "connectinfo: 2 slow",
      "device: 18: 12 01 10 01 ff 00 00 08 c0 16 dc 05 04 01 01 02 00 01",
      "configuration head: 8: 09 02 12 00 01 01 00 80",
      "configuration: 18: 09 02 12 00 01 01 00 80 19 09 04 00 00 00 00 00 00 00",
      "string 0: 4: 04 03 09 04",
      "string 1: 28: 1c 03 77 00 77 00 77 00 2e 00 66 00 69 00 73 00 63 00 68 00 6c 00 2e 00 64 00 65 00",
      "string 2: 14: 0e 03 55 00 53 00 42 00 61 00 73 00 70 00",
      "string 3: 0",
      "string 2 head: 2: 0e 03",
      "chosen configuration: 1: 01",
  };
  for (const std::string& line : expected) EXPECT_EQ(run.line(), line);
  EXPECT_EQ(run.finish(), 0);
}

// Under another adapter no USB device is there, and no real one shows.
TEST_F(UsbaspFront, OtherAdaptersListNoUsbDevice) {
  for (const char* adapter : {"parport", "gpio", "arduinoisp"}) {
    Launch run(folder, {"-q", "--adapter", adapter, "--", kUsbaspProbe, "describe"}, adapter);
    EXPECT_EQ(run.line(), "usbfs: ") << adapter;
    EXPECT_EQ(run.line(), "bus: No such file or directory") << adapter;
    EXPECT_EQ(run.line(), "sysfs: ") << adapter;
    EXPECT_EQ(run.line(), "open: No such file or directory") << adapter;
    EXPECT_EQ(run.finish(), 0) << adapter;
  }
}

}  // namespace
