// SPDX-License-Identifier: MIT
#pragma once
// Whole quorvale runs in-process: a scripted keyboard and time of day, files
// in a temporary folder, and a clock that checks the measurement loop.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "setup/quorvale.h"
#include "tests/support/harness.h"

namespace setuptest {

// Counts the waits, without keeping each (the measurement makes 5 460 000),
// and notes every wait that is not one operation of the measurement loop or
// that falls outside the two readings of the seconds field.
class MeasuringClock final : public platform::Clock {
 public:
  void watch(const testsupport::ScriptedTimeOfDay& timeOfDay) { timeOfDay_ = &timeOfDay; }
  void wait(std::uint64_t iterations) override {
    ++calls;
    total += iterations;
    if (iterations != 38) ++otherWaits;
    if (timeOfDay_ != nullptr && timeOfDay_->readings() != 1) ++outsideReadings;
  }
  std::uint64_t calls = 0;
  std::uint64_t total = 0;
  std::uint64_t otherWaits = 0;
  std::uint64_t outsideReadings = 0;

 private:
  const testsupport::ScriptedTimeOfDay* timeOfDay_ = nullptr;
};

// One machine for quorvale; by default the measurement reads the seconds 0
// and 6, which gives T = 379.
struct SetupMachine {
  explicit SetupMachine(std::string keyboard = {}, std::vector<int> seconds = {0, 6})
      : machine(std::move(keyboard), nullptr, &clock) {
    machine.timeOfDay = testsupport::ScriptedTimeOfDay(std::move(seconds));
    clock.watch(machine.timeOfDay);
  }
  int run(std::vector<std::string_view> arguments) {
    return setup::runQuorvale(arguments, machine.system);
  }
  std::string output() const { return machine.screen.output(); }
  const testsupport::TempFolder& folder() const { return machine.folder; }

  MeasuringClock clock;
  testsupport::Machine machine;
};

inline const std::string kCreationBanner =
    "Kornwick 設定ファイル作成プログラム　    Ｖｒ１．００\n"
    "quorvale  作成 kornwick プロジェクト  2026年12月20日\n"
    "\n";

inline const std::string kCheckBanner =
    "kornwick 設定ファイル作成プログラム　    Ｖｒ１．００\n"
    "quorvale  作成 kornwick プロジェクト  2026年12月20日\n"
    "\n";

}  // namespace setuptest
