// The programmer's command line, file opening and port handling, run whole
// in-process with a scripted console, a recording port and a temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "programmer/kornwick.h"
#include "tests/support/harness.h"

namespace {

using testsupport::Machine;

int run(Machine& m, std::vector<std::string_view> args) {
  return programmer::runKornwick(args, m.system);
}

TEST(KornwickRun, NoArgumentPrintsUsageAndReleasesTwice) {
  Machine m;
  EXPECT_EQ(run(m, {}), 1);
  EXPECT_NE(m.screen.output().find(" ******* 使用法 ******* "), std::string::npos);
  EXPECT_EQ(m.recorder.writtenValues(), (std::vector<std::uint8_t>{0x24, 0x24}));
}

}  // namespace
