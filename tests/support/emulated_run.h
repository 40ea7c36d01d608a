// SPDX-License-Identifier: MIT
#pragma once
// Whole runs of either program against an emulated adapter and chip, in
// virtual time: the run's port and clock are the target's, its keyboard a
// script and its files a temporary folder.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/target/target.h"
#include "platform/this_machine.h"
#include "tests/support/harness.h"

namespace testsupport {

struct EmulatedRun {
  EmulatedRun(platform::ProgramEntry program, std::string keyboard,
              const emulator::TargetOptions& options)
      : target(options),
        machine(std::move(keyboard), &target.ports(), &target.clock()),
        program_(program) {}

  int run(std::vector<std::string_view> arguments) { return program_(arguments, machine.system); }
  void expectNoBreaches() const {
    const emulator::Report report = target.report();
    EXPECT_TRUE(report.breaches.empty())
        << report.breaches.size() << " breaches, first: " << report.breaches.front().detail;
  }

  emulator::Target target;
  Machine machine;

 private:
  platform::ProgramEntry program_;
};

}  // namespace testsupport
