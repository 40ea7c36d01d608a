// SPDX-License-Identifier: MIT
// The front's GPIO chip under at90s-emu --adapter gpio, with a GPIO program
// of the tests' own and with libgpiod's tools.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/emulator/sigrok.h"
#include "tests/emulator/launch.h"
#include "tests/support/harness.h"

namespace {

const std::string kProbe = AT90S_EMU_GPIO_PROBE;

using emutest::Outcome;
constexpr auto run = &emutest::runUnderLauncher;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool haveGpiodTools() { return std::system("command -v gpioinfo gpioget gpioset >/dev/null 2>&1") == 0; }

TEST(GpioFront, ShowsOneCharacterDeviceWithItsSysfsNumbersAndNoParallelPort) {
  const testsupport::TempFolder folder;
  const Outcome gpio = run(folder, "--adapter gpio", "'" + kProbe + "' chip");
  EXPECT_EQ(gpio.status, 0) << gpio.out;
  EXPECT_EQ(gpio.out,
            "gpiochip0: 54 lines, character device 254:0, sysfs 254:0\n"
            "gpiochip1: absent\n"
            "parport0: absent\n");

  // ls and stat(1) ask with statx.
  const Outcome statx = run(folder, "--adapter gpio", "stat -c '%F %t:%T' /dev/gpiochip0");
  EXPECT_EQ(statx.out, "character special file fe:0\n");

  // With the parallel adapter no GPIO chip is there, not even a real one.
  const Outcome parport = run(folder, "", "'" + kProbe + "' chip");
  EXPECT_EQ(parport.status, 3);
  EXPECT_EQ(parport.out, "lstat /dev/gpiochip0: No such file or directory\n");
}

TEST(GpioFront, ReadsTheSignatureThroughEitherSetOfCalls) {
  struct Case {
    std::string chip;
    std::string calls;
    std::string signature;
  };
  for (const Case& c : std::vector<Case>{{"at90s2313", "", "1E 91 01\n"},
                                         {"at90s1200", "v1", "1E 90 01\n"},
                                         {"at90s2313", "v1", "1E 91 01\n"}}) {
    const testsupport::TempFolder folder;
    const Outcome r = run(folder, "--chip " + c.chip + " --adapter gpio", "'" + kProbe + "' signature " + c.calls);
    EXPECT_EQ(r.status, 0) << c.chip << " " << c.calls;
    EXPECT_EQ(r.out, c.signature) << c.chip << " " << c.calls;
    EXPECT_TRUE(has(r.report, "programming-enables: 1\n")) << r.report;
    EXPECT_TRUE(has(r.report, "signature-reads: 3\n")) << r.report;
    EXPECT_TRUE(has(r.report, "timing-breaches: 0\n")) << r.report;
    EXPECT_TRUE(has(r.report, "reset: released\nled: off\n")) << r.report;
    EXPECT_FALSE(has(r.report, "data-register")) << r.report;
  }
}

TEST(GpioFront, WiringAndFaultOptionsApply) {
  const testsupport::TempFolder folder;
  const Outcome stuck = run(folder, "--adapter gpio --fault miso-stuck", "'" + kProbe + "' signature");
  EXPECT_EQ(stuck.status, 1);
  EXPECT_EQ(stuck.out, "no enable echo (0xFF)\n");

  // The probe drives the default lines; with MISO elsewhere it reads the
  // floating line, and the enable echo never comes.
  const Outcome moved = run(folder, "--adapter gpio:miso=8", "'" + kProbe + "' signature");
  EXPECT_EQ(moved.status, 1);
  EXPECT_TRUE(has(moved.out, "no enable echo")) << moved.out;

  // The values themselves are checked in adapter_option_test.cpp.
  const Outcome refused = run(folder, "--adapter gpio:mosi=9", "touch ran");
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(has(refused.out, "at90s-emu: --adapter gpio:mosi=9: mosi and miso on one line (9)\n")) << refused.out;
  EXPECT_FALSE(folder.exists("ran"));
  const Outcome port = run(folder, "--adapter gpio --port 0278", "true");
  EXPECT_EQ(port.status, 2);
  EXPECT_TRUE(has(port.out, "--port is for the parallel-port adapter")) << port.out;
}

// A holder in the background, a second request while it holds, the
// holder's end, and a request after it.
std::string contention(const std::string& signal) {
  return "sh -c '\"$0\" hold > held.txt & while ! [ -s held.txt ]; do sleep 0.01; done; sleep 0.1; "
         "\"$0\" try; kill -" + signal + " $!; wait; \"$0\" try' '" + kProbe + "'";
}

TEST(GpioFront, AHeldLineIsBusyForOtherProcessesUntilItsHolderEnds) {
  const testsupport::TempFolder folder;
  const Outcome term = run(folder, "--adapter gpio", contention("TERM"));
  EXPECT_EQ(term.out, "busy\nfree\n");
  EXPECT_TRUE(has(term.report, "reset: released\nled: off\n")) << term.report;
  EXPECT_FALSE(has(term.report, "led-on-seconds: 0.000")) << term.report;

  // SIGKILL gives the holder no chance to set the lines idle: the kernel
  // still frees them, and they keep their levels, as on a real chip.
  const Outcome kill = run(folder, "--adapter gpio", contention("KILL"));
  EXPECT_EQ(kill.out, "busy\nfree\n");
  EXPECT_TRUE(has(kill.report, "reset: held\nled: on\n")) << kill.report;
}

TEST(GpioFront, TraceDecodesAsTheSignatureRead) {
  if (!emutest::haveSigrok()) KORNWICK_CANNOT_RUN("sigrok-cli is not installed");
  const testsupport::TempFolder folder;
  const std::string trace = (folder.path() / "gpio.vcd").string();
  const Outcome r = run(folder, "--adapter gpio --trace '" + trace + "'", "'" + kProbe + "' signature");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(emutest::decodeSpi(trace, "mosi"),
            (std::vector<int>{0xAC, 0x53, 0, 0, 0x30, 0, 0, 0, 0x30, 0, 1, 0, 0x30, 0, 2, 0}));
  EXPECT_EQ(emutest::decodeSpi(trace, "miso"),
            (std::vector<int>{0xFF, 0xFF, 0x53, 0, 0, 0x30, 0, 0x1E, 0, 0x30, 0, 0x91, 0, 0x30, 0, 0x01}));
}

TEST(GpioFront, LibgpiodToolsSeeTheChip) {
  if (!haveGpiodTools()) KORNWICK_CANNOT_RUN("libgpiod's tools (package gpiod) are not installed");
  const testsupport::TempFolder folder;
  const Outcome info = run(folder, "--adapter gpio", "gpioinfo gpiochip0");
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_TRUE(has(info.out, "gpiochip0 - 54 lines:\n")) << info.out;
  EXPECT_TRUE(has(info.out, "line  53:")) << info.out;
  EXPECT_TRUE(has(info.out, "\"RESET\"")) << info.out;

  // MISO floats high while the chip is not enabled; RESET set low stays
  // low after gpioset ends, and gpioinfo shows it as an output.
  const Outcome get = run(folder, "--adapter gpio", "gpioget gpiochip0 9");
  EXPECT_EQ(get.out, "1\n");
  const Outcome set = run(folder, "--adapter gpio",
                      "sh -c 'gpioset gpiochip0 25=0 && gpioinfo gpiochip0 | grep RESET'");
  EXPECT_EQ(set.status, 0) << set.out;
  EXPECT_TRUE(has(set.out, "\"RESET\"       unused  output  active-high")) << set.out;
  EXPECT_TRUE(has(set.report, "reset: held\n")) << set.report;
}

}  // namespace
