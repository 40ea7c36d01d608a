// SPDX-License-Identifier: MIT
// Outside text as messages show it: controls and invalid UTF-8 escaped,
// valid UTF-8 kept.

#include "platform/printable_text.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {

struct TextCase {
  std::string name;
  std::string text;
  std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class PrintableText : public testing::TestWithParam<TextCase> {};

TEST_P(PrintableText, EscapesWhatATerminalWouldObey) {
  EXPECT_EQ(platform::printableText(GetParam().text), GetParam().shown);
  EXPECT_EQ(platform::printableText(GetParam().shown), GetParam().shown) << "escaping twice changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableText,
    testing::Values(
        TextCase{"plain", "/dev/gpiochip0 a-b_c.hex ~!@#$%^&*()", "/dev/gpiochip0 a-b_c.hex ~!@#$%^&*()"},
        TextCase{"japanese_utf8", "書き込み「あ」", "書き込み「あ」"},
        TextCase{"four_byte_utf8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        TextCase{"escape_sequence", "\x1B[2J\x1B]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
        TextCase{"cr_lf_tab_nul", std::string("a\rb\nc\td\0e", 9), "a\\x0Db\\x0Ac\\x09d\\x00e"},
        TextCase{"delete", "x\x7Fy", "x\\x7Fy"},
        TextCase{"c1_csi", "\xC2\x9B" "31m", "\\xC2\\x9B31m"},
        TextCase{"c1_ends_below_nbsp", "\xC2\x9F\xC2\xA0", "\\xC2\\x9F\xC2\xA0"},
        TextCase{"stray_continuation", "a\x80z", "a\\x80z"},
        TextCase{"invalid_lead", "\xFF\xFE", "\\xFF\\xFE"},
        TextCase{"cut_short", "\xE3\x81", "\\xE3\\x81"},
        TextCase{"cut_short_before_ascii", "\xE3\x81" "a", "\\xE3\\x81a"},
        TextCase{"overlong_slash", "\xC0\xAF", "\\xC0\\xAF"},
        TextCase{"overlong_three_bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        TextCase{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        TextCase{"beyond_unicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        TextCase{"shift_jis_bytes", "\x83\x5E\x83\x43", "\\x83^\\x83C"},
        TextCase{"empty", "", ""}),
    testsupport::CaseName{});

}  // namespace
