// SPDX-License-Identifier: MIT
// An interrupted kornwick --read under at90s-emu, with --result: at seeded
// random moments, SIGINT to the whole job (Ctrl-C) or SIGTERM to the
// program (kill). A run that the signal ended leaves no copy and no
// temporary beside it, the adapter idle, and a result that says it was
// interrupted (or none, when the signal came before the result was first
// prepared); a run that ended first leaves the whole copy and its result.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/format.h"
#include "tests/hardening/processes.h"
#include "tests/support/harness.h"
#include "tests/support/intel_hex.h"
#include "tests/support/settings_file.h"

namespace {

using hardening::Process;

constexpr int kMoments = 10;
constexpr std::uint32_t kSeed = 20270102;

enum class Via : std::uint8_t { parport, usbasp };

struct Outcome {
  int status = -1;
  std::string output;  // the program's console and the launcher's report
  std::vector<std::string> entries;
  std::string copy;
  std::string result;
};

std::vector<std::uint8_t> program() {
  std::vector<std::uint8_t> bytes(512);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return bytes;
}

// One read under the launcher in a fresh folder; `signal` `after`
// nanoseconds from the start unless `after` is 0.
Outcome runRead(Via via, int signal, std::uint64_t after) {
  testsupport::TempFolder folder;
  hardening::writeFile(folder.path() / "kornwick.ini", testsupport::settingsText(80));
  hardening::writeFile(folder.path() / "prog.hex", testsupport::hexFile(program()));
  hardening::writeFile(folder.path() / "reply", "");
  std::vector<std::string> argv{AT90S_EMU_BIN, "--image", "chip.img", "--load-flash", "prog.hex"};
  if (via == Via::usbasp) {
    argv.insert(argv.end(), {"--adapter", "usbasp", "--", "/usr/bin/env", "KORNWICK_ADAPTER=usbasp"});
  } else {
    argv.push_back("--");
  }
  argv.insert(argv.end(), {KORNWICK_BIN, "--result", "run.json", "--read", "copy"});
  Outcome outcome;
  {
    Process launcher(argv, folder.path(), "reply", "output");
    if (after > 0) {
      hardening::sleepNanoseconds(after);
      if (signal == SIGTERM) {
        if (const pid_t child = launcher.firstChild(); child > 0) kill(child, SIGTERM);
      } else {
        launcher.signalGroup(signal);
      }
    }
    outcome.status = launcher.wait();
  }
  outcome.output = hardening::readFile(folder.path() / "output");
  outcome.entries = folder.entries();
  outcome.copy = hardening::readFile(folder.path() / "copy.hex");
  outcome.result = hardening::readFile(folder.path() / "run.json");
  return outcome;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> entriesWith(std::vector<std::string> extra) {
  std::vector<std::string> names{"chip.img", "kornwick.ini", "output", "prog.hex", "reply"};
  names.insert(names.end(), extra.begin(), extra.end());
  std::sort(names.begin(), names.end());
  return names;
}

void expectIdle(const Outcome& o) {
  EXPECT_EQ(hardening::reportValue(o.output, "reset"), "released") << o.output;
  EXPECT_EQ(hardening::reportValue(o.output, "led"), "off") << o.output;
  EXPECT_EQ(hardening::reportValue(o.output, "timing-breaches"), "0") << o.output;
}

void expectWhole(const Outcome& o) {
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(testsupport::hexImage(o.copy, 2048), testsupport::hexImage(testsupport::hexFile(program()), 2048));
  EXPECT_TRUE(has(o.result, "\"outcome\": \"done\",")) << o.result;
  EXPECT_EQ(o.entries, entriesWith({"copy.hex", "run.json"}));
}

struct ReadInterruptionCase {
  const char* name;
  Via via;
  int signal;
};

class ReadInterruption : public testing::TestWithParam<ReadInterruptionCase> {};

TEST_P(ReadInterruption, LeavesNoCopyTheAdapterIdleAndAnInterruptedResult) {
  const ReadInterruptionCase& c = GetParam();
  std::uint64_t start = hardening::nowNanoseconds();
  const Outcome whole = runRead(c.via, c.signal, 0);
  std::uint64_t span = hardening::nowNanoseconds() - start;
  expectWhole(whole);
  expectIdle(whole);

  std::mt19937_64 random(kSeed + static_cast<std::uint32_t>(c.signal) * 2U + static_cast<std::uint32_t>(c.via));
  std::uniform_real_distribution<double> fraction(0.05, 0.95);
  int interrupted = 0;
  for (int i = 0; i < kMoments || (interrupted < kMoments / 2 && i < 2 * kMoments); ++i) {
    const auto after = static_cast<std::uint64_t>(fraction(random) * static_cast<double>(span));
    SCOPED_TRACE(common::formatText("signal %.3f s into a run of %.3f s", static_cast<double>(after) / 1e9,
                                    static_cast<double>(span) / 1e9));
    start = hardening::nowNanoseconds();
    const Outcome o = runRead(c.via, c.signal, after);
    const std::uint64_t took = hardening::nowNanoseconds() - start;
    // A signal to the job before the launcher took signals over ends it with nothing started.
    if (o.status == 128 + c.signal && o.output.empty()) continue;
    expectIdle(o);
    if (o.status == 0) {
      expectWhole(o);
      span = std::min(span, took);
      continue;
    }
    EXPECT_EQ(o.status, 128 + c.signal) << o.output;
    EXPECT_TRUE(o.copy.empty());
    if (o.result.empty()) {
      EXPECT_EQ(o.entries, entriesWith({})) << "only the run's own files";
      continue;
    }
    ++interrupted;
    EXPECT_EQ(o.entries, entriesWith({"run.json"})) << "no copy, no temporary";
    EXPECT_TRUE(has(o.result, "\"outcome\": \"interrupted\",")) << o.result;
    // Before its command line is taken in (during the start-up release) a
    // run does not yet know its operation.
    EXPECT_TRUE(has(o.result, "\"operation\": \"read-flash\",") ||
                has(o.result, "\"operation\": null,"))
        << o.result;
    EXPECT_TRUE(has(o.result, "\"failure\": \"interrupted\",")) << o.result;
    EXPECT_TRUE(has(o.result, "\"bytes_read\": null,")) << o.result;
    EXPECT_TRUE(has(o.result, "\"exit_status\": null\n}\n")) << o.result;
  }
  EXPECT_GE(interrupted, kMoments / 2);
}

INSTANTIATE_TEST_SUITE_P(
    UnderTheEmulator, ReadInterruption,
    testing::Values(ReadInterruptionCase{"CtrlC", Via::parport, SIGINT},
                    ReadInterruptionCase{"Kill", Via::parport, SIGTERM},
                    ReadInterruptionCase{"UsbaspKill", Via::usbasp, SIGTERM}),
    testsupport::CaseName{});

}  // namespace
