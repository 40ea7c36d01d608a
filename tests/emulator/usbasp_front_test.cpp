// SPDX-License-Identifier: MIT
// The USBasp front with a plain usbfs program: an emulated request runs
// whole before a signal's handler does, as a system call does, so the
// handler's own requests never land inside one.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
