// SPDX-License-Identifier: MIT
// The dialogue every adapter shares, once, over every adapter backend: a
// flash and an EEPROM written and verified, a mismatch reported, the LED
// check, and a signal in the middle of a write. Each row is one backend on
// its fake device and the emulated chip (the parallel port through ppdev,
// at 0378 and with the PC-98 wiring at 0040; GPIO lines; a USBasp; an
// Arduino with the ISP sketch); what only one backend does stays in its own
// tests. A new adapter gets the whole dialogue by one row.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/arduino/arduino_run.h"
#include "tests/programmer/gpio_run.h"
#include "tests/programmer/kornwick_run.h"
#include "tests/programmer/usbasp_run.h"
#include "tests/programmer/usbtiny_run.h"
#include "tests/support/adapter_run.h"
#include "tests/support/harness.h"
#include "tests/support/intel_hex.h"

namespace {

using testsupport::AdapterRun;

struct Row {
  std::string name;
  std::function<std::unique_ptr<AdapterRun>(std::string keyboard)> make;
};

std::vector<Row> rows() {
  return {
      {"Parallel",
       [](std::string k) {
         return std::make_unique<programmertest::KornwickRun>(std::move(k), emulator::TargetOptions{},
                                                              200, testsupport::PortPath::ppdev);
       }},
      {"Pc98Wiring",
       [](std::string k) {
         return std::make_unique<programmertest::KornwickRun>(
             std::move(k), emulator::TargetOptions{.dataAddress = 0x0040}, 200,
             testsupport::PortPath::ppdev);
       }},
      {"Gpio",
       [](std::string k) {
         return std::make_unique<programmertest::GpioRun>(std::move(k), testsupport::piHeaderWiring());
       }},
      {"Usbasp", [](std::string k) { return std::make_unique<programmertest::UsbaspRun>(std::move(k)); }},
      {"Usbtiny", [](std::string k) { return std::make_unique<programmertest::UsbtinyRun>(std::move(k)); }},
      {"Arduino", [](std::string k) { return std::make_unique<arduinotest::ArduinoRun>(std::move(k)); }},
  };
}

class Dialogue : public testing::TestWithParam<Row> {
 protected:
  std::unique_ptr<AdapterRun> make(std::string keyboard) const { return GetParam().make(std::move(keyboard)); }
};

TEST_P(Dialogue, WritesAndVerifiesTheFlash) {
  auto r = make("1\n");
  const std::string hex = programmertest::example("led2313.hex");
  r->runMachine().folder.write("led2313.hex", hex);
  EXPECT_EQ(r->kornwick({"led2313"}), 0) << r->runMachine().screen.output();
  EXPECT_TRUE(r->shows("\nプログラムデータヴェリファイチェック終了\n")) << r->runMachine().screen.output();
  const std::vector<std::uint8_t> image = testsupport::hexImage(hex, 2048);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), r->chipMemory().flash.begin()));
  EXPECT_GT(r->chipReport().flashReads, 0U);
  r->expectIdleAndClean();
}

TEST_P(Dialogue, WritesAndVerifiesTheEeprom) {
  auto r = make("1\n");
  const std::string hex = programmertest::example("ee2313.hex");
  r->runMachine().folder.write("ee2313.hex", hex);
  EXPECT_EQ(r->kornwick({"/d", "ee2313"}), 0) << r->runMachine().screen.output();
  EXPECT_TRUE(r->shows("\nＥＥ-ＰＲＯＭデータヴェリファイチェック終了\n")) << r->runMachine().screen.output();
  const std::vector<std::uint8_t> image = testsupport::hexImage(hex, 128);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), r->chipMemory().eeprom.begin()));
  r->expectIdleAndClean();
}

// A blank chip against the file: the first differing word and the verdict,
// exit status 1, nothing written.
TEST_P(Dialogue, ReportsAFlashMismatch) {
  auto r = make("");
  r->runMachine().folder.write("led2313.hex", programmertest::example("led2313.hex"));
  EXPECT_EQ(r->kornwick({"/v", "led2313"}), 1);
  EXPECT_TRUE(r->shows(" [0000H] -- F[xx0a],R[xxff]\nプログラムデータ読みだし不良(L) ！\n"))
      << r->runMachine().screen.output();
  EXPECT_EQ(r->chipReport().flashWrites, 0U);
  r->expectIdleAndClean();
}

TEST_P(Dialogue, ReportsAnEepromMismatch) {
  auto r = make("");
  r->runMachine().folder.write("ee2313.hex", programmertest::example("ee2313.hex"));
  EXPECT_EQ(r->kornwick({"/g", "ee2313"}), 1);
  EXPECT_TRUE(r->shows("ＥＥ-ＰＲＯＭデータ読みだし不良 ！\n")) << r->runMachine().screen.output();
  EXPECT_EQ(r->chipReport().eepromWrites, 0U);
  r->expectIdleAndClean();
}

// The LED lit for the check's 100 000 coarse units (10 s at T = 200), give
// or take the adapter's bus time around them, then dark.
TEST_P(Dialogue, LedCheckLightsTheLedForTheCoarseUnits) {
  auto r = make("1\n");
  EXPECT_EQ(r->quorvale({"/c"}), 0) << r->runMachine().screen.output();
  const emulator::Report report = r->chipReport();
  EXPECT_GE(report.ledOnNanoseconds, 10'000'000'000ULL);
  EXPECT_LT(report.ledOnNanoseconds, 10'003'000'000ULL);
  EXPECT_EQ(report.flashWrites + report.eepromWrites + report.chipErases, 0U);
  r->expectIdleAndClean();
}

// SIGTERM after the 20th flash write: the program ends by the signal, and
// its signal action has left the chip released and the LED dark.
TEST_P(Dialogue, SignalMidWriteLeavesTheChipReleased) {
  const testsupport::ChildEnd end = testsupport::runInChild([this](int witness) {
    auto r = make("1\n");
    r->runMachine().folder.write("led2313.hex", programmertest::example("led2313.hex"));
    r->signalAfterFlashWrites(20, witness);
    r->kornwick({"led2313"});
  });
  ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit " << WEXITSTATUS(end.status);
  EXPECT_EQ(WTERMSIG(end.status), SIGTERM);
  const std::string& seen = end.witnessed;
  ASSERT_FALSE(seen.empty()) << "the signal action made no device call";
  const std::size_t last = seen.rfind('\n', seen.size() - 2);
  EXPECT_EQ(seen.substr(last == std::string::npos ? 0 : last + 1), "released off\n") << seen;
}

INSTANTIATE_TEST_SUITE_P(Adapters, Dialogue, testing::ValuesIn(rows()), testsupport::CaseName{});

}  // namespace
