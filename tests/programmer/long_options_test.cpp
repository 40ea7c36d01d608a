// SPDX-License-Identifier: MIT
// kornwick's long options: taken from the front of the command line only,
// the rest keeping its meaning; help and version touch no adapter.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "programmer/kornwick.h"
#include "programmer/long_options.h"
#include "tests/support/harness.h"
#include "tests/support/intel_hex.h"
#include "tests/support/settings_file.h"

namespace {

using testsupport::Machine;
using testsupport::PortEvent;
using Kind = testsupport::PortEvent::Kind;

int run(Machine& m, std::vector<std::string_view> args) {
  return programmer::runKornwick(args, m.system);
}

TEST(LongOptions, HelpShowsBothUsagesAndTouchesNoAdapter) {
  Machine m;
  EXPECT_EQ(run(m, {"--help"}), 0);
  const std::string out = m.screen.output();
  EXPECT_NE(out.find(" ******* 使用法 ******* "), std::string::npos);
  EXPECT_NE(out.find("  /e           チップイレーズ\n"), std::string::npos);
  EXPECT_NE(out.find("C:>kornwick [--ｵﾌﾟｼｮﾝ]  [ｵﾌﾟｼｮﾝ]  [filename]\n"), std::string::npos);
  EXPECT_NE(out.find("  --version "), std::string::npos);
  EXPECT_TRUE(m.recorder.events.empty());
  EXPECT_TRUE(m.counting.waits.empty());
}

TEST(LongOptions, VersionIsOneLine) {
  Machine m;
  EXPECT_EQ(run(m, {"--version"}), 0);
  EXPECT_EQ(m.screen.output(), "kornwick " KORNWICK_VERSION "\n");
  EXPECT_TRUE(m.recorder.events.empty());
}

struct RefusalCase {
  const char* name;
  std::vector<std::string_view> args;
  std::string line;
};

class LongOptionRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(LongOptionRefusals, RefuseBeforeTheAdapterIsTouched) {
  const RefusalCase& c = GetParam();
  Machine m;
  EXPECT_EQ(run(m, c.args), 1);
  EXPECT_EQ(m.screen.output(), c.line + "\n");
  EXPECT_TRUE(m.recorder.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, LongOptionRefusals,
    testing::Values(RefusalCase{"ValueOnAFlag", {"--help=yes"}, "--help は値を取りません！"},
                    RefusalCase{"ValueOnALaterFlag", {"--help", "--version=1", "x"},
                                "--version は値を取りません！"},
                    RefusalCase{"ResultWithoutItsFile", {"--result"}, "--result に値がありません！"},
                    RefusalCase{"ResultEmpty", {"--result=", "/s"}, "--result の値に誤りが有ります！"},
                    RefusalCase{"ValueOnRead", {"--read=x"}, "--read は値を取りません！"},
                    RefusalCase{"ResultInPlaceOfTheInput", {"--result", "prog.hex", "prog"},
                                "--result に入力・出力ファイルと同じ名前は使えません！"},
                    RefusalCase{"ResultInPlaceOfTheCopy", {"--result=copy.hex", "--read", "/d", "copy.hex"},
                                "--result に入力・出力ファイルと同じ名前は使えません！"}),
    testsupport::CaseName{});

struct TakingCase {
  const char* name;
  std::vector<std::string_view> args;
  bool help;
  std::vector<std::string_view> remaining;
};

class LongOptionTaking : public testing::TestWithParam<TakingCase> {};

TEST_P(LongOptionTaking, StopsAtTheFirstArgumentThatIsNotOne) {
  const TakingCase& c = GetParam();
  const programmer::TakenArguments taken = programmer::takeLongOptions(c.args);
  EXPECT_FALSE(taken.refusal);
  EXPECT_EQ(taken.options.help, c.help);
  EXPECT_EQ(taken.remaining, c.remaining);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, LongOptionTaking,
    testing::Values(
        TakingCase{"NoneGiven", {"/v", "prog"}, false, {"/v", "prog"}},
        TakingCase{"AfterAnOption", {"/v", "--help"}, false, {"/v", "--help"}},
        TakingCase{"UnknownKeepsItsMeaning", {"--helpme", "--help"}, false, {"--helpme", "--help"}},
        TakingCase{"DoubleDashEndsThem", {"--", "--help"}, false, {"--help"}},
        TakingCase{"TakenThenTheRest", {"--help", "/d", "data"}, true, {"/d", "data"}},
        TakingCase{"SingleDashIsNoLongOption", {"-help"}, false, {"-help"}}),
    testsupport::CaseName{});

TEST(LongOptions, TheBatchOptionsFillTheRecord) {
  const std::vector<std::string_view> args{"--repeat", "--stop-on-failure", "--serial", "0x7e:counts/n.txt",
                                           "--serial-width=1", "--serial-order", "be", "/v", "prog"};
  const programmer::TakenArguments taken = programmer::takeLongOptions(args);
  ASSERT_FALSE(taken.refusal) << *taken.refusal;
  const programmer::LongOptions& o = taken.options;
  EXPECT_TRUE(o.repeat);
  EXPECT_TRUE(o.stopOnFailure);
  EXPECT_TRUE(o.serialGiven);
  EXPECT_EQ(o.serial.address, 0x7E);
  EXPECT_EQ(o.serial.counterFile, "counts/n.txt");
  EXPECT_EQ(o.serial.width, 1);
  EXPECT_TRUE(o.serial.bigEndian);
  EXPECT_EQ(taken.remaining, (std::vector<std::string_view>{"/v", "prog"}));
  // A file name may hold a colon: the address ends at the first one.
  EXPECT_EQ(programmer::takeLongOptions(std::vector<std::string_view>{"--serial=12:a:b"}).options.serial.counterFile,
            "a:b");
  // Without them a run is the usual one.
  const programmer::LongOptions none = programmer::takeLongOptions(std::vector<std::string_view>{"prog"}).options;
  EXPECT_FALSE(none.repeat || none.stopOnFailure || none.serialGiven);
}

TEST(LongOptions, HelpListsTheBatchOptions) {
  Machine m;
  EXPECT_EQ(run(m, {"--help"}), 0);
  for (const char* name : {"  --repeat ", "  --stop-on-failure ", "  --serial ADDR:FILE ", "  --serial-width N ",
                           "  --serial-order le|be "}) {
    EXPECT_NE(m.screen.output().find(name), std::string::npos) << name;
  }
}

TEST(LongOptions, TheRunsOwnOnesTakeTheirValueEitherWay) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--result", "r.json", "--yes", "--read", "--overwrite", "/d", "x"},
        std::vector<std::string_view>{"--yes", "--result=r.json", "--overwrite", "--read", "/d", "x"}}) {
    const programmer::TakenArguments taken = programmer::takeLongOptions(args);
    ASSERT_FALSE(taken.refusal) << *taken.refusal;
    EXPECT_EQ(taken.options.result, "r.json");
    EXPECT_TRUE(taken.options.yes && taken.options.read && taken.options.overwrite);
    EXPECT_EQ(taken.remaining, (std::vector<std::string_view>{"/d", "x"}));
  }
}

TEST(LongOptions, FastIsTakenBeforeTheOptions) {
  const std::vector<std::string_view> args{"--fast", "/d", "data"};
  const programmer::TakenArguments taken = programmer::takeLongOptions(args);
  EXPECT_FALSE(taken.refusal);
  EXPECT_TRUE(taken.options.fast);
  EXPECT_EQ(taken.remaining, (std::vector<std::string_view>{"/d", "data"}));
  const std::vector<std::string_view> late{"/d", "--fast"};
  EXPECT_FALSE(programmer::takeLongOptions(late).options.fast);
  const std::vector<std::string_view> valued{"--fast=yes", "data"};
  EXPECT_EQ(programmer::takeLongOptions(valued).refusal, "--fast は値を取りません！");
}

TEST(LongOptions, AnUnknownOneIsAFileNameAsBefore) {
  // "--helpme" is the file name "--helpme.hex", which is absent.
  Machine m;
  m.folder.write("kornwick.ini", testsupport::settingsText(200, 0x0378));
  EXPECT_EQ(run(m, {"--helpme"}), 1);
  EXPECT_EQ(m.screen.output(), "入力ファイルがオープンできません！\n");
}

}  // namespace
