// SPDX-License-Identifier: MIT
// The console's encodings and its number reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "tests/support/harness.h"

namespace {

using platform::Encoding;
using testsupport::ScriptedConsole;

TEST(ConsoleEncoding, CharsetNamesThatMeanShiftJis) {
  for (const char* name : {"SHIFT_JIS", "sjis", "CP932", "WINDOWS-31J", "Shift_JIS"}) {
    EXPECT_EQ(platform::encodingForCharset(name), Encoding::shiftJis) << name;
  }
  for (const char* name : {"UTF-8", "ANSI_X3.4-1968", "EUC-JP", ""}) {
    EXPECT_EQ(platform::encodingForCharset(name), Encoding::utf8) << name;
  }
}

TEST(ConsoleEncoding, Utf8ConsolePrintsTheSourceBytes) {
  ScriptedConsole screen;
  screen.console().printLine("オプションエラーです ！");
  EXPECT_EQ(screen.output(), "オプションエラーです ！\n");
}

TEST(ConsoleEncoding, ShiftJisConsolePrintsCodePage932) {
  ScriptedConsole screen({}, Encoding::shiftJis);
  screen.console().printLine("オプションエラーです ！");
  screen.console().print("C:>kornwick [ｵﾌﾟｼｮﾝ]\t　");
  EXPECT_EQ(screen.output(),
            "\x83\x49\x83\x76\x83\x56\x83\x87\x83\x93\x83\x47\x83\x89\x81\x5b\x82\xc5\x82\xb7"
            " \x81\x49\n"
            "C:>kornwick [\xb5\xcc\xdf\xbc\xae\xdd]\t\x81\x40");
}

TEST(ConsoleEncoding, UserBytesAreNeverConverted) {
  for (const Encoding encoding : {Encoding::utf8, Encoding::shiftJis}) {
    ScriptedConsole screen({}, encoding);
    screen.console().printBytes("\x83\x65\xe3\x83\x86.hex");
    EXPECT_EQ(screen.output(), "\x83\x65\xe3\x83\x86.hex");
  }
}

TEST(ConsoleEncoding, Cp932OfTheSettingsComments) {
  EXPECT_EQ(platform::toCp932("\t\t; DOS/V は　0278"), "\t\t; DOS/V \x82\xcd\x81\x40" "0278");
  EXPECT_EQ(platform::toCp932("’：’"), "\x81\x66\x81\x46\x81\x66");
}

struct NumberCase {
  const char* name;
  std::string keyboard;
  std::vector<std::int16_t> replies;
  bool endedAfter;
};

class AskNumberCases : public testing::TestWithParam<NumberCase> {};

TEST_P(AskNumberCases, Replies) {
  const NumberCase& c = GetParam();
  ScriptedConsole screen(c.keyboard);
  std::vector<std::int16_t> got;
  for (std::size_t i = 0; i < c.replies.size(); ++i) got.push_back(screen.console().askNumber("? "));
  EXPECT_EQ(got, c.replies);
  EXPECT_EQ(screen.console().inputEnded(), c.endedAfter);
  std::string prompts;
  for (std::size_t i = 0; i < c.replies.size(); ++i) prompts += "? ";
  EXPECT_EQ(screen.output(), prompts);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboard, AskNumberCases,
    testing::Values(NumberCase{"OnePerLine", "1\n0\n9\n", {1, 0, 9}, false},
                    NumberCase{"WhiteSpaceAndEmptyLinesSkipped", "  \n\n\t 2\n", {2}, false},
                    NumberCase{"NotANumberCountsZeroAndIsConsumed", "abc\n1\n", {0, 1}, false},
                    NumberCase{"RepliesTypedAheadOnOneLine", "1 2 1\n7\n", {1, 2, 1, 7}, false},
                    NumberCase{"WhatFollowsANumberIsTheNextReply", "3x 5\n4\n", {3, 0, 4}, false},
                    NumberCase{"SignThenSpaceIsNoNumber", "- 5\n6\n", {0, 6}, false},
                    NumberCase{"Signs", "-1\n+5\n-\n", {-1, 5, 0}, false},
                    NumberCase{"WrapsToSixteenBits", "70000\n32768\n", {4464, -32768}, false},
                    NumberCase{"EndOfInputIsZeroForEver", "", {0, 0, 0}, true},
                    NumberCase{"LastReplyWithoutLineEnd", "1", {1, 0}, true},
                    NumberCase{"CarriageReturnLineEnd", "2\r\n1\r\n", {2, 1}, false}),
    testsupport::CaseName{});

}  // namespace
