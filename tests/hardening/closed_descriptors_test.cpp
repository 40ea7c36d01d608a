// SPDX-License-Identifier: MIT
// Runs of the real programs under at90s-emu with standard input, output or
// error closed, in all eight combinations, as `kornwick /s <&- >&-` starts
// them. Nothing the programs open may take the console's place: the chip
// image keeps every byte, the adapter ends idle, the run still does its job
// and the next run reads the signature.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/hardening/processes.h"
#include "tests/support/harness.h"
#include "tests/support/settings_file.h"

namespace {

using hardening::Process;
using hardening::reportValue;

enum class Program : std::uint8_t { signature, checkTest };

struct ClosedCase {
  std::string name;
  Program program;
  unsigned closed;  // bit n: descriptor n is closed
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

// The shell's redirections that close the descriptors of the case.
std::string closings(unsigned closed) {
  std::string text;
  if ((closed & 1U) != 0) text += " 0<&-";
  if ((closed & 2U) != 0) text += " 1>&-";
  if ((closed & 4U) != 0) text += " 2>&-";
  return text;
}

// One command under at90s-emu on the folder's chip image; the output and the
// launcher's report in `output`.
struct Ended {
  int status;
  std::string output;
};

Ended underEmulator(const testsupport::TempFolder& folder, std::vector<std::string> command) {
  std::vector<std::string> argv{AT90S_EMU_BIN, "--image", "chip.img", "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  Process launcher(argv, folder.path(), "reply", "output");
  const int status = launcher.wait();
  return {status, hardening::readFile(folder.path() / "output")};
}

constexpr const char* kSignatureLine = "0=[1eH] 1=[91H] 2=[01H]";

class ClosedDescriptors : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, NothingTakesTheConsolesPlace) {
  const ClosedCase& c = GetParam();
  testsupport::TempFolder folder;
  // The signature needs the chip's 20 ms enable delay, which T = 80 meets;
  // at T = 20 the check test's LED burns 1 s.
  const auto settings = [&folder](unsigned timer) {
    folder.write("kornwick.ini", testsupport::settingsText(timer));
  };
  settings(80);
  folder.write("reply", "1\n");

  const Ended first = underEmulator(folder, {KORNWICK_BIN, "/s"});
  ASSERT_NE(first.output.find(kSignatureLine), std::string::npos) << first.output;
  const std::string image = folder.read("chip.img");

  if (c.program == Program::checkTest) settings(20);
  const std::string program = c.program == Program::checkTest ? QUORVALE_BIN : KORNWICK_BIN;
  const std::string option = c.program == Program::checkTest ? "/c" : "/s";
  const Ended closed = underEmulator(
      folder, {"/bin/sh", "-c", "exec \"$0\" \"$1\"" + closings(c.closed), program, option});
  SCOPED_TRACE(closed.output);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(folder.read("chip.img"), image);
  // A check test that meets the end of input writes nothing to the port.
  const bool untouched = c.program == Program::checkTest && (c.closed & 1U) != 0;
  EXPECT_EQ(reportValue(closed.output, "data-register"), untouched ? "0x00" : "0x24");
  EXPECT_EQ(reportValue(closed.output, "reset"), "released");
  EXPECT_EQ(reportValue(closed.output, "led"), "off");
  if (c.program == Program::signature) {
    EXPECT_EQ(reportValue(closed.output, "signature-reads"), "3");
  } else {
    const double ledOn = std::stod("0" + reportValue(closed.output, "led-on-seconds"));
    if ((c.closed & 1U) != 0) {
      EXPECT_EQ(ledOn, 0.0);
    } else {
      EXPECT_GE(ledOn, 0.999);
    }
  }
  if ((c.closed & 2U) == 0) {
    const char* shown =
        c.program == Program::signature ? kSignatureLine : "タイマーのテストを開始します";
    EXPECT_NE(closed.output.find(shown), std::string::npos);
  }

  settings(80);
  const Ended next = underEmulator(folder, {KORNWICK_BIN, "/s"});
  EXPECT_NE(next.output.find(kSignatureLine), std::string::npos) << next.output;
}

std::vector<ClosedCase> allCombinations() {
  std::vector<ClosedCase> cases;
  for (const Program p : {Program::signature, Program::checkTest}) {
    for (unsigned closed = 0; closed < 8; ++closed) {
      std::string name = p == Program::signature ? "Signature" : "CheckTest";
      name += closed == 0 ? "AllOpen" : "";
      if ((closed & 1U) != 0) name += "NoInput";
      if ((closed & 2U) != 0) name += "NoOutput";
      if ((closed & 4U) != 0) name += "NoErrors";
      cases.push_back({name, p, closed});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(UnderTheEmulator, ClosedDescriptors, testing::ValuesIn(allCombinations()),
                         testsupport::CaseName{});

}  // namespace
