// SPDX-License-Identifier: MIT
// quorvale /c against the emulated adapter and chip, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/target/target.h"
#include "setup/quorvale.h"
#include "tests/setup/setup_harness.h"
#include "tests/support/emulated_run.h"
#include "tests/support/settings_file.h"

namespace {

using setuptest::kCheckBanner;
using testsupport::PortEvent;
using Kind = testsupport::PortEvent::Kind;

constexpr std::uint64_t kTenSeconds = 10'000'000'000ULL;

const std::string kWarning =
    "タイマーのテストを開始します。上記の設定に間違いが有ると重大な\n"
    "トラブルが発生します。よく確認してください。！！\n"
    "開始すると、AT90Sライターの書き込みLEDが一定時間出力して終了します。\n"
    "LEDの点灯していた時間が約１０秒（20%内）であればＯＫです。\n"
    "\nＯＫは １，中止は ０ ---- \n";

std::string appliedLines(const std::string& timer, const std::string& port) {
  return "\n１．タイマー基準値 ------------ [ " + timer + " ]\n"
         "２．パラレルポートアドレス ---- [ " + port + "H ]\n\n";
}

// The three writes of the test on one address, between its open and close.
std::vector<PortEvent> ledWrites(std::uint16_t address) {
  return {{Kind::open, address, 0},
          {Kind::write, address, 0x24},
          {Kind::write, address, 0x34},
          {Kind::write, address, 0x24},
          {Kind::close, address, 0}};
}

// A quorvale run whose port and clock are those of an emulated target.
struct QuorvaleRun : testsupport::EmulatedRun {
  explicit QuorvaleRun(std::string keyboard, std::uint16_t adapterAddress = 0x0378)
      : EmulatedRun(setup::runQuorvale, std::move(keyboard), {.dataAddress = adapterAddress}) {}
};

struct LedCase {
  const char* name;
  std::string settings;
  std::uint16_t address;
  std::string applied;  // what loadSettings prints
  std::uint64_t waitNanoseconds;  // the counted wait with the LED on
};
void PrintTo(const LedCase& c, std::ostream* os) { *os << c.name; }

class LedCheck : public testing::TestWithParam<LedCase> {};

TEST_P(LedCheck, LightsTheLedForTheConfiguredTime) {
  const LedCase& c = GetParam();
  QuorvaleRun r("1\n", c.address);
  r.machine.folder.write("kornwick.ini", c.settings);
  EXPECT_EQ(r.run({"/c"}), 0);
  EXPECT_EQ(r.machine.screen.output(), kCheckBanner + c.applied + kWarning);
  // Idle, LED on, idle on the configured port; the status is never read.
  EXPECT_EQ(r.machine.recorder.events, ledWrites(c.address));
  const emulator::Report report = r.target.report();
  // The LED goes out with the write after the wait, one port access later.
  EXPECT_EQ(report.ledOnNanoseconds, c.waitNanoseconds + emulator::Target::kAccessNanoseconds);
  EXPECT_EQ(report.dataRegister, 0x24);
  EXPECT_FALSE(report.ledOn);
  EXPECT_EQ(report.programmingEnables, 0U);
  EXPECT_EQ(r.machine.folder.read("kornwick.ini"), c.settings);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LedCheck,
    testing::Values(
        LedCase{"DefaultTimerTenSeconds", testsupport::settingsText(200), 0x0378,
                appliedLines("  200", "0378"), kTenSeconds},
        LedCase{"TimerZeroNoTime", testsupport::settingsText(65536), 0x0378,
                appliedLines("    0", "0378"), 0},
        LedCase{"Timer379", testsupport::settingsText(379, 0x0278), 0x0278,
                appliedLines("  379", "0278"), 18'950'000'000ULL},
        LedCase{"Pc98Port", testsupport::settingsText(200, 0x0040), 0x0040, appliedLines("  200", "0040"),
                kTenSeconds},
        LedCase{"NoUsableValuesMeanTheDefaults", "0\t\t; t\r\n378\t\t; p\r\n", 0x0378, "",
                kTenSeconds}),
    testsupport::CaseName{});

struct UntouchedCase {
  const char* name;
  bool withFile;
  std::string settings;
  std::string keyboard;
  std::string afterBanner;
  int status;
};
void PrintTo(const UntouchedCase& c, std::ostream* os) { *os << c.name; }

class PortUntouched : public testing::TestWithParam<UntouchedCase> {};

TEST_P(PortUntouched, WhenTheTestDoesNotStart) {
  const UntouchedCase& c = GetParam();
  QuorvaleRun r(c.keyboard);
  if (c.withFile) r.machine.folder.write("kornwick.ini", c.settings);
  EXPECT_EQ(r.run({"/c"}), c.status);
  EXPECT_EQ(r.machine.screen.output(), kCheckBanner + c.afterBanner);
  // The port may have been opened for the question; nothing reached it.
  for (const testsupport::PortEvent& e : r.machine.recorder.events) {
    EXPECT_TRUE(e.kind == testsupport::PortEvent::Kind::open ||
                e.kind == testsupport::PortEvent::Kind::close);
  }
  EXPECT_EQ(r.target.report().ledOnNanoseconds, 0U);
  EXPECT_EQ(r.target.nowNanoseconds(), 0U);
}

const std::string kGoodSettings = testsupport::settingsText(200);

INSTANTIATE_TEST_SUITE_P(
    Refusals, PortUntouched,
    testing::Values(
        UntouchedCase{"MissingFile", false, "", "1\n", "設定ファイルがオープンできません！\n", 1},
        UntouchedCase{"CarriageReturnWithoutLineFeed", true, "200\r", "1\n",
                      "ＬＦコードが有りません！\n", 1},
        UntouchedCase{"SecondLineTooLong", true, "200\r\n" + std::string(300, '7'), "1\n",
                      "\n１．タイマー基準値 ------------ [   200 ]\n"
                      "１行のデータが長すぎます！\n",
                      1},
        UntouchedCase{"ReplyZero", true, kGoodSettings, "0\n",
                      appliedLines("  200", "0378") + kWarning, 0},
        UntouchedCase{"ReplyTwo", true, kGoodSettings, "2\n",
                      appliedLines("  200", "0378") + kWarning, 0},
        UntouchedCase{"NoReply", true, kGoodSettings, "", appliedLines("  200", "0378") + kWarning,
                      0}),
    testsupport::CaseName{});

TEST(LedCheckFile, ADeviceIsNoSettingsFile) {
  QuorvaleRun r("1\n");
  std::filesystem::create_symlink("/dev/zero", r.machine.folder.path() / "kornwick.ini");
  EXPECT_EQ(r.run({"/c"}), 1);
  EXPECT_EQ(r.machine.screen.output(), kCheckBanner + "設定ファイルがオープンできません！\n");
  EXPECT_TRUE(r.machine.recorder.events.empty());
}

TEST(LedCheckPort, APortThatCannotBeUsedIsNamedBeforeTheQuestion) {
  // The settings name 0278 while the adapter sits at 0378.
  QuorvaleRun r("1\n", 0x0378);
  r.machine.folder.write("kornwick.ini", testsupport::settingsText(200, 0x0278));
  EXPECT_EQ(r.run({"/c"}), 1);
  const std::string output = r.machine.screen.output();
  const std::string before = kCheckBanner + appliedLines("  200", "0278");
  ASSERT_EQ(output.substr(0, before.size()), before);
  const std::string message = output.substr(before.size());
  EXPECT_EQ(message.rfind("パラレルポート [ 0278H ] が使用できません！（", 0), 0U) << message;
  EXPECT_EQ(message.substr(message.size() - 4), "）\n");
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
  EXPECT_TRUE(r.machine.recorder.events.empty());
  EXPECT_EQ(r.target.report().ledOnNanoseconds, 0U);
}

TEST(LedCheckPort, TheRefusalReasonIsPrinted) {
  QuorvaleRun r("1\n");
  r.machine.recorder.refuse(0x0378, "/dev/parport0 のアクセス権がありません");
  r.machine.folder.write("kornwick.ini", kGoodSettings);
  EXPECT_EQ(r.run({"/c"}), 1);
  EXPECT_EQ(r.machine.screen.output(),
            kCheckBanner + appliedLines("  200", "0378") +
                "パラレルポート [ 0378H ] が使用できません！（/dev/parport0 のアクセス権がありません）\n");
}

TEST(SetupThenCheck, TheMeasuredFileLightsTheLedForAboutTenSeconds) {
  // The designed measurement: 26 s of loop give T = 199.
  setuptest::SetupMachine setupRun("1\n2\n1\n", {20, 46});
  ASSERT_EQ(setupRun.run({"/m"}), 0);

  QuorvaleRun check("1\n");
  check.machine.folder.write("kornwick.ini", setupRun.folder().read("kornwick.ini"));
  EXPECT_EQ(check.run({"/c"}), 0);
  EXPECT_EQ(check.machine.screen.output(), kCheckBanner + appliedLines("  199", "0378") + kWarning);
  EXPECT_EQ(check.target.report().ledOnNanoseconds,
            199ULL * 4 * 100'000 * 125 + emulator::Target::kAccessNanoseconds);
}

}  // namespace
