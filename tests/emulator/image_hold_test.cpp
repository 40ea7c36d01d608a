// SPDX-License-Identifier: MIT
// One image, one chip, one run at a time: two launchers on one image share
// its chip, so the second run finds the adapter held, whichever adapter
// either uses, and no launcher changes the image while a run holds it.

#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/emulator/launch.h"
#include "tests/support/harness.h"

namespace {

using emutest::kProbe;
using emutest::Launch;
using emutest::slurp;

const std::string kGpioProbe = AT90S_EMU_GPIO_PROBE;
const std::string kUsbaspProbe = AT90S_EMU_USBASP_PROBE;
const std::string kSerialProbe = AT90S_EMU_SERIAL_PROBE;

// A run's adapter, its probe and how the probe says free or busy.
struct Side {
  std::string adapter;
  std::string probe;
  std::string tryCommand;
  std::string free;
};

const Side kParport{"parport", kProbe, "try-lock", "locked"};
const Side kGpio{"gpio", kGpioProbe, "try", "free"};
const Side kUsbasp{"usbasp", kUsbaspProbe, "try", "free"};
const Side kArduino{"arduinoisp", kSerialProbe, "try", "free"};

struct HoldCase {
  std::string name;
  Side first;
  Side second;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class ImageHold : public emutest::LaunchTest, public testing::WithParamInterface<HoldCase> {};

std::string tryOn(const testsupport::TempFolder& folder, const Side& side, const std::string& image,
                  const std::string& name) {
  Launch run(folder, {"-q", "--adapter", side.adapter, "--image", image, "--", side.probe, side.tryCommand}, name);
  const std::string answer = run.line();
  run.finish();
  return answer;
}

TEST_P(ImageHold, TheSecondRunFindsTheChipHeldAndCannotChangeTheImage) {
  const HoldCase& c = GetParam();
  {
    Launch make(folder, {"--image", image(), "--lock-mode", "1"}, "make");
    ASSERT_EQ(make.finish(), 0) << make.err();
  }
  Launch first(folder, {"-q", "--adapter", c.first.adapter, "--image", image(), "--", c.first.probe, "hold"}, "first");
  const std::string line = first.line();
  ASSERT_EQ(line.rfind("held ", 0), 0U) << line << first.err();
  const std::string before = slurp(image());

  EXPECT_EQ(tryOn(folder, c.second, image(), "second"), "busy") << "the lines belong to the image's chip";
  EXPECT_EQ(tryOn(folder, c.second, image("other.img"), "other"), c.second.free) << "another image is free";

  folder.write("flash.hex", ":0100000055AA\r\n:00000001FF\r\n");
  const std::string refused = "at90s-emu: the image " + image() +
                              " is held by another program (a run on its chip): --load-flash, --load-eeprom and "
                              "--lock-mode cannot change it now\n";
  const std::vector<std::vector<std::string>> edits{
      {"--lock-mode", "3"},
      {"--load-flash", image("flash.hex")},
      {"--lock-mode", "3", "--adapter", c.second.adapter, "--", c.second.probe, c.second.tryCommand}};
  for (const std::vector<std::string>& edit : edits) {
    std::vector<std::string> args{"--image", image()};
    args.insert(args.end(), edit.begin(), edit.end());
    Launch run(folder, args, "edit");
    EXPECT_EQ(run.finish(), 2) << edit[0];
    EXPECT_EQ(run.out(), "") << "the command does not run";
    EXPECT_EQ(run.err(), refused);
    EXPECT_EQ(slurp(image()), before) << edit[0];
  }

  ASSERT_EQ(::kill(std::stoi(line.substr(5)), SIGTERM), 0);
  first.finish();
  EXPECT_EQ(tryOn(folder, c.second, image(), "after"), c.second.free) << "released with the first run";
  Launch edit(folder, {"--image", image(), "--lock-mode", "3"}, "edit-after");
  EXPECT_EQ(edit.finish(), 0) << edit.err();
  EXPECT_EQ(slurp(image())[2192], 3);
}

INSTANTIATE_TEST_SUITE_P(Adapters, ImageHold,
                         testing::Values(HoldCase{"parport_then_parport", kParport, kParport},
                                         HoldCase{"gpio_then_gpio", kGpio, kGpio},
                                         HoldCase{"parport_then_gpio", kParport, kGpio},
                                         HoldCase{"gpio_then_parport", kGpio, kParport},
                                         HoldCase{"usbasp_then_usbasp", kUsbasp, kUsbasp},
                                         HoldCase{"usbasp_then_parport", kUsbasp, kParport},
                                         HoldCase{"parport_then_usbasp", kParport, kUsbasp},
                                         HoldCase{"usbasp_then_gpio", kUsbasp, kGpio},
                                         HoldCase{"gpio_then_usbasp", kGpio, kUsbasp},
                                         HoldCase{"arduino_then_arduino", kArduino, kArduino},
                                         HoldCase{"parport_then_arduino", kParport, kArduino},
                                         HoldCase{"arduino_then_gpio", kArduino, kGpio},
                                         HoldCase{"usbasp_then_arduino", kUsbasp, kArduino}),
                         testsupport::CaseName{});

}  // namespace
