// SPDX-License-Identifier: MIT
// The USBtinyISP front with a plain usbfs program: its own node, sysfs entry
// and listings, its descriptors and strings (no manufacturer string), only
// in a run that presents it; the USBasp's node is not there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/emulator/launch.h"

namespace {

using emutest::Launch;

const std::string kUsbProbe = AT90S_EMU_USBASP_PROBE;

class UsbtinyFront : public emutest::LaunchTest {};

TEST_F(UsbtinyFront, PresentsItsListingsDescriptorsAndStrings) {
  Launch run(folder, {"-q", "--adapter", "usbtiny", "--", kUsbProbe, "describe", "/dev/bus/usb/001/003"});
  const std::vector<std::string> expected{
      "usbfs: 001",
      "bus: 003",
      "sysfs: usb1 1-2 1-2:1.0",
      "read 18: 12 01 10 01 ff 00 00 08 81 17 9f 0c 04 01 00 02 00 01",
      "read 64: 09 02 12 00 01 01 00 80 19 09 04 00 00 00 00 00 00 00",
      "read 64: ",
      "connectinfo: 3 slow",
      "device: 18: 12 01 10 01 ff 00 00 08 81 17 9f 0c 04 01 00 02 00 01",
      "configuration head: 8: 09 02 12 00 01 01 00 80",
      "configuration: 18: 09 02 12 00 01 01 00 80 19 09 04 00 00 00 00 00 00 00",
      "string 0: 4: 04 03 09 04",
      "string 1: 0",
      "string 2: 22: 16 03 55 00 53 00 42 00 74 00 69 00 6e 00 79 00 49 00 53 00 50 00",
      "string 3: 0",
      "string 2 head: 2: 16 03",
      "chosen configuration: 1: 01",
  };
  for (const std::string& line : expected) EXPECT_EQ(run.line(), line);
  EXPECT_EQ(run.finish(), 0);
}

TEST_F(UsbtinyFront, ShowsItsAttributesAndNoOtherDevice) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/sys/bus/usb/devices/1-2/idVendor", "1781"},
      {"/sys/bus/usb/devices/1-2/idProduct", "0c9f"},
      {"/sys/bus/usb/devices/1-2/product", "USBtinyISP"},
      {"/sys/bus/usb/devices/1-2/devnum", "3"},
      {"/sys/bus/usb/devices/1-2/manufacturer", "No such file or directory"},
      {"/sys/bus/usb/devices/1-1/idVendor", "No such file or directory"},
      {"/dev/bus/usb/001/002", "No such file or directory"},
  };
  for (const auto& [path, text] : cases) {
    Launch run(folder, {"-q", "--adapter", "usbtiny", "--", kUsbProbe, "attribute", path});
    EXPECT_EQ(run.line(), text) << path;
    EXPECT_EQ(run.finish(), 0) << path;
  }
  // Under the USBasp, the USBtiny's entry is not there.
  Launch usbasp(folder, {"-q", "--adapter", "usbasp", "--", kUsbProbe, "attribute",
                         "/sys/bus/usb/devices/1-2/idVendor"});
  EXPECT_EQ(usbasp.line(), "No such file or directory");
  EXPECT_EQ(usbasp.finish(), 0);
}

}  // namespace
