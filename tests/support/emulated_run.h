// SPDX-License-Identifier: MIT
#pragma once
// Whole runs of either program against an emulated adapter and chip, in
// virtual time: the run's port and clock are the target's, its keyboard a
// script and its files a temporary folder. The port is the target's own,
// or, through the ppdev backend, a fake /dev/parport0 wired to it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/target/target.h"
#include "platform/adapters/ppdev_port.h"
#include "platform/adapters/this_machine.h"
#include "tests/support/adapter_run.h"
#include "tests/support/fake_parport.h"
#include "tests/support/harness.h"

namespace testsupport {

enum class PortPath : unsigned char { target, ppdev };

struct EmulatedRun {
  EmulatedRun(platform::ProgramEntry program, std::string keyboard,
              const emulator::TargetOptions& options, PortPath path = PortPath::target)
      : target(options),
        clock(target.clock()),
        parport(target, options.dataAddress),
        ppdev(parport),
        machine(std::move(keyboard), path == PortPath::ppdev ? static_cast<platform::PortAccess*>(&ppdev)
                                                             : &target.ports(),
                &clock),
        program_(program) {}

  int run(std::vector<std::string_view> arguments) { return program_(arguments, machine.system); }
  void expectNoBreaches() const {
    const emulator::Report report = target.report();
    EXPECT_TRUE(report.breaches.empty())
        << report.breaches.size() << " breaches, first: " << report.breaches.front().detail;
  }

  emulator::Target target;
  SignallingClock clock;
  FakeParport parport;
  platform::PpdevPortAccess ppdev;
  Machine machine;

 private:
  platform::ProgramEntry program_;
};

}  // namespace testsupport
