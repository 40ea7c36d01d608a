// SPDX-License-Identifier: MIT
// The byte and line readers and the two number parsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_input.h"
#include "tests/support/harness.h"

namespace {

using testsupport::ScriptedConsole;
using testsupport::StringReader;

struct LineCase {
  const char* name;
  std::string file;
  int count;             // what the first readLine returns
  std::string text;      // the buffer's text afterwards
  bool failed;
  std::string message;   // console output
  common::LineEnd ends = common::LineEnd::crLf;
};

class ReadLineCases : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLineCases, FirstLine) {
  const LineCase& c = GetParam();
  ScriptedConsole screen;
  common::TextInput input(screen.console());
  common::TextFile file{std::make_unique<StringReader>(c.file), false};
  EXPECT_EQ(input.readLine(file, c.ends), c.count);
  EXPECT_EQ(input.line.text(), c.text);
  EXPECT_EQ(input.status.failed, c.failed);
  EXPECT_EQ(screen.output(), c.message);
  EXPECT_EQ(input.line.at(255), 0);
}

const std::string k254(254, 'a');
const std::string k255(255, 'b');
constexpr common::LineEnd kHex = common::LineEnd::crLfOrLf;

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineCases,
    testing::Values(
        LineCase{"CrLf", "379\t\t; x\r\nnext\r\n", 8, "379\t\t; x", false, ""},
        LineCase{"LastLineWithoutEnd", "0378", 5, "0378", false, ""},
        LineCase{"EmptyFile", "", 1, "", false, ""},
        LineCase{"EmptyLine", "\r\nx", 0, "", false, ""},
        LineCase{"LoneLineFeedIsACharacter", "a\nb\r\n", 3, "a\nb", false, ""},
        LineCase{"CrWithoutLf", "ab\rc", 2, "ab", true, "ＬＦコードが有りません！\n"},
        LineCase{"CrAtEndOfFile", "ab\r", 2, "ab", true, "ＬＦコードが有りません！\n"},
        LineCase{"Exactly254", k254 + "\r\n", 254, k254, false, ""},
        LineCase{"TooLong255", k255 + "\r\n", 255, k255, true, "１行のデータが長すぎます！\n"},
        LineCase{"ByteFFIsOrdinary", "\xff\xff\r\n", 2, "\xff\xff", false, ""},
        // The HEX reader's line ends: a lone line feed ends the line too.
        LineCase{"LoneLineFeedEndsAHexLine", "a\nb\r\n", 1, "a", false, "", kHex},
        LineCase{"CrLfEndsAHexLine", "ab\r\nc\n", 2, "ab", false, "", kHex},
        LineCase{"CrWithoutLfInAHexLine", "ab\rc\n", 2, "ab", true, "ＬＦコードが有りません！\n", kHex},
        LineCase{"TooLongHexLine", k255 + "\n", 255, k255, true, "１行のデータが長すぎます！\n", kHex},
        LineCase{"Exactly254HexLine", k254 + "\n", 254, k254, false, "", kHex}),
    testsupport::CaseName{});

TEST(ReadLine, LineFeedOnlyFileIsOneLongLine) {
  std::string file;
  for (int i = 0; i < 40; ++i) file += "0123456789\n";
  ScriptedConsole screen;
  common::TextInput input(screen.console());
  common::TextFile f{std::make_unique<StringReader>(file), false};
  EXPECT_EQ(input.readLine(f), 255);
  EXPECT_TRUE(input.status.failed);
  EXPECT_EQ(screen.output(), "１行のデータが長すぎます！\n");
}

TEST(ReadLine, SuccessiveLinesAndEndOfFile) {
  ScriptedConsole screen;
  common::TextInput input(screen.console());
  common::TextFile f{std::make_unique<StringReader>("ab\r\ncde\r\n"), false};
  EXPECT_EQ(input.readLine(f), 2);
  EXPECT_EQ(input.readLine(f), 3);
  EXPECT_EQ(input.line.text(), "cde");
  EXPECT_FALSE(f.atEnd);
  EXPECT_EQ(input.readLine(f), 1);  // the end of the file yields one stored 0
  EXPECT_TRUE(f.atEnd);
  EXPECT_FALSE(input.status.failed);
}

TEST(ReadLine, AfterAFailureEveryReadConsumesOneByteAndReturnsZero) {
  ScriptedConsole screen;
  common::TextInput input(screen.console());
  auto reader = std::make_unique<StringReader>("a\rbcdef\r\n");
  StringReader* raw = reader.get();
  common::TextFile f{std::move(reader), false};
  input.readLine(f);
  ASSERT_TRUE(input.status.failed);
  const std::size_t before = raw->consumed();
  EXPECT_EQ(input.readLine(f), 0);
  EXPECT_EQ(input.readLine(f), 0);
  EXPECT_EQ(raw->consumed(), before + 2);
  EXPECT_EQ(screen.output(), "ＬＦコードが有りません！\n");  // reported once
}

TEST(ReadLine, ReadErrorIsReportedAndStopsTheLine) {
  ScriptedConsole screen;
  common::TextInput input(screen.console());
  common::TextFile f{std::make_unique<StringReader>("abcdef\r\n", 3), false};
  EXPECT_EQ(input.readLine(f), 3);
  EXPECT_TRUE(input.status.failed);
  EXPECT_EQ(screen.output(), "ファイルリードエラー！\n");
}

TEST(ReadLine, EachFileHasItsOwnEnd) {
  ScriptedConsole screen;
  common::TextInput input(screen.console());
  common::TextFile settings{std::make_unique<StringReader>("200"), false};
  common::TextFile hex{std::make_unique<StringReader>("abc\r\n"), false};
  input.readLine(settings);
  EXPECT_TRUE(settings.atEnd);
  EXPECT_EQ(input.readLine(hex), 3);
  EXPECT_FALSE(hex.atEnd);
}

std::uint16_t hex4(const std::string& text) {
  return common::parseHex4(reinterpret_cast<const std::uint8_t*>(text.c_str()));
}
std::uint16_t dec5(const std::string& text) {
  return common::parseDecimal5(reinterpret_cast<const std::uint8_t*>(text.c_str()));
}

TEST(ParseHex4, StopsAtFirstNonDigitOrAfterFour) {
  EXPECT_EQ(hex4("1G"), 1);
  EXPECT_EQ(hex4("03bc"), 0x03BC);
  EXPECT_EQ(hex4("03BC"), 0x03BC);
  EXPECT_EQ(hex4(""), 0);
  EXPECT_EQ(hex4("fFfF"), 0xFFFF);
  EXPECT_EQ(hex4("123456"), 0x1234);
  EXPECT_EQ(hex4("g1"), 0);
}

TEST(ParseDecimal5, PlaceValuesAndWrap) {
  EXPECT_EQ(dec5("379"), 379);
  EXPECT_EQ(dec5("65000"), 65000);
  EXPECT_EQ(dec5("00250"), 250);
  EXPECT_EQ(dec5("7"), 7);
  EXPECT_EQ(dec5("65536"), 0);
  EXPECT_EQ(dec5("99999"), static_cast<std::uint16_t>(99999 % 65536));
  EXPECT_EQ(dec5(""), 0);
}

}  // namespace
