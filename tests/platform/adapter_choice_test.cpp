// SPDX-License-Identifier: MIT
// Reading KORNWICK_ADAPTER: the values that choose an adapter, and the one
// line each value that cannot be used gives.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/adapters/adapter_choice.h"
#include "tests/support/harness.h"

namespace {

using platform::AdapterChoice;
using platform::GpioLine;
using platform::GpioWiring;

GpioWiring piWiring() { return {"/dev/gpiochip0", {10, false}, {11, false}, {9, false}, {25, false}, GpioLine{24, false}}; }

struct AcceptedCase {
  const char* name;
  std::optional<std::string> value;
  AdapterChoice expected;
};
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

AcceptedCase gpioCase(const char* name, std::string value, GpioWiring wiring) {
  return {name, std::move(value), {std::move(wiring)}};
}

GpioWiring withoutLed() {
  GpioWiring w = piWiring();
  w.led.reset();
  return w;
}
GpioWiring invertedResetAndMiso() {
  GpioWiring w = piWiring();
  w.reset.inverted = true;
  w.miso.inverted = true;
  return w;
}
GpioWiring otherChip() {
  GpioWiring w = withoutLed();
  w.chip = "/dev/gpiochip4";
  w.mosi.offset = 0;
  w.sck.offset = 65535;
  return w;
}

class AdapterAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AdapterAccepted, GivesTheChoice) {
  const AcceptedCase& c = GetParam();
  const platform::AdapterParse parsed = platform::parseAdapterChoice(c.value);
  ASSERT_TRUE(parsed.choice) << parsed.failure;
  EXPECT_EQ(*parsed.choice, c.expected);
  EXPECT_TRUE(parsed.failure.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, AdapterAccepted,
    testing::Values(
        AcceptedCase{"Unset", std::nullopt, {}},
        AcceptedCase{"Empty", std::string(), {}},
        AcceptedCase{"Parport", std::string("parport"), {}},
        gpioCase("PiHeader", "gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9,reset=25,led=24",
                 piWiring()),
        gpioCase("AnyOrder", "gpio:/dev/gpiochip0:led=24,reset=25,miso=9,sck=11,mosi=10",
                 piWiring()),
        gpioCase("NoLed", "gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9,reset=25", withoutLed()),
        gpioCase("InvertedLines", "gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9-,reset=25-,led=24",
                 invertedResetAndMiso()),
        gpioCase("OffsetLimitsAndLeadingZero",
                 "gpio:/dev/gpiochip4:mosi=00,sck=65535,miso=9,reset=25", otherChip()),
        AcceptedCase{"Usbasp", std::string("usbasp"), {platform::UsbaspSettings{}}},
        AcceptedCase{"UsbaspRate", std::string("usbasp:sck=8000"),
                     {platform::UsbaspSettings{8000, std::nullopt}}},
        AcceptedCase{"UsbaspSerialAndRate", std::string("usbasp:serial=0001-x,sck=1500000"),
                     {platform::UsbaspSettings{1500000, "0001-x"}}},
        // avrdude's spelling, and any other case of the name.
        AcceptedCase{"UsbaspAsAvrdudeWritesIt", std::string("USBasp"), {platform::UsbaspSettings{}}},
        AcceptedCase{"UsbaspUpperCaseWithOptions", std::string("USBASP:sck=8000"),
                     {platform::UsbaspSettings{8000, std::nullopt}}},
        AcceptedCase{"Usbtiny", std::string("usbtiny"), {platform::UsbtinySettings{}}},
        AcceptedCase{"UsbtinyInAnyCase", std::string("USBtiny:sck=50"),
                     {platform::UsbtinySettings{50, std::nullopt}}},
        AcceptedCase{"UsbtinyPeriodsAtTheEnds", std::string("usbtiny:sck=1"),
                     {platform::UsbtinySettings{1, std::nullopt}}},
        AcceptedCase{"UsbtinySerialAndPeriod", std::string("usbtiny:serial=FAB1,sck=250"),
                     {platform::UsbtinySettings{250, "FAB1"}}}),
    testsupport::CaseName{});

struct RefusedCase {
  const char* name;
  std::string value;
  std::string reason;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class AdapterRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(AdapterRefused, GivesOneLineWithTheReason) {
  const RefusedCase& c = GetParam();
  const platform::AdapterParse parsed = platform::parseAdapterChoice(c.value);
  EXPECT_FALSE(parsed.choice);
  EXPECT_EQ(parsed.failure, "KORNWICK_ADAPTER の値が正しくありません！（" + c.reason + "）");
}

INSTANTIATE_TEST_SUITE_P(
    Values, AdapterRefused,
    testing::Values(
        RefusedCase{"UnknownKind", "usb", "「usb」は parport でも gpio:チップ:ライン でも arduinoisp:ポート（avrisp:, stk500v1: とも） でも usbasp[:オプション]（USBasp など大文字でも） でも usbtiny[:オプション]（USBtiny など大文字でも） でもありません"},
        RefusedCase{"KindIsCaseSensitive", "GPIO:/dev/gpiochip0:mosi=1",
                    "「GPIO:/dev/gpiochip0:mosi=1」は parport でも gpio:チップ:ライン でも arduinoisp:ポート（avrisp:, stk500v1: とも） でも usbasp[:オプション]（USBasp など大文字でも） でも usbtiny[:オプション]（USBtiny など大文字でも） でもありません"},
        RefusedCase{"UnprintableAndLongTextIsShownSafely",
                    "\x1b[2J\xE3\x81\x82" + std::string(40, 'x'),
                    "「?[2J???" + std::string(25, 'x') + "...」は parport でも gpio:チップ:ライン でも arduinoisp:ポート（avrisp:, stk500v1: とも） でも usbasp[:オプション]（USBasp など大文字でも） でも usbtiny[:オプション]（USBtiny など大文字でも） でもありません"},
        RefusedCase{"NoChip", "gpio:", "gpio: の後に GPIO チップのパスがありません"},
        RefusedCase{"ChipPathWithControls", "gpio:/dev/gpio\x1B[2J\xFF" "chip0:mosi=10,sck=11,miso=9,reset=25",
                    "GPIO チップのパス「/dev/gpio\\x1B[2J\\xFFchip0」に制御文字か UTF-8 でないバイトがあります"},
        RefusedCase{"EmptyChip", "gpio::mosi=10", "gpio: の後に GPIO チップのパスがありません"},
        RefusedCase{"NoLines", "gpio:/dev/gpiochip0",
                    "GPIO チップの後にラインの指定がありません（例 gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9,reset=25）"},
        RefusedCase{"EmptyLines", "gpio:/dev/gpiochip0:",
                    "GPIO チップの後にラインの指定がありません（例 gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9,reset=25）"},
        RefusedCase{"EmptyItem", "gpio:/dev/gpiochip0:mosi=10,,sck=11",
                    "ラインの指定に空の項目があります"},
        RefusedCase{"TrailingComma", "gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9,reset=25,",
                    "ラインの指定に空の項目があります"},
        RefusedCase{"NoEquals", "gpio:/dev/gpiochip0:mosi10", "「mosi10」は 名前=番号 の形ではありません"},
        RefusedCase{"UnknownName", "gpio:/dev/gpiochip0:clk=11",
                    "「clk」はラインの名前ではありません（mosi, sck, miso, reset, led）"},
        RefusedCase{"NameIsCaseSensitive", "gpio:/dev/gpiochip0:MOSI=10",
                    "「MOSI」はラインの名前ではありません（mosi, sck, miso, reset, led）"},
        RefusedCase{"Repeated", "gpio:/dev/gpiochip0:mosi=10,mosi=12", "mosi が二度指定されています"},
        RefusedCase{"EmptyNumber", "gpio:/dev/gpiochip0:mosi=",
                    "mosi の番号「」が正しくありません（0〜65535、反転なら末尾に -）"},
        RefusedCase{"OnlyTheMark", "gpio:/dev/gpiochip0:mosi=-",
                    "mosi の番号「-」が正しくありません（0〜65535、反転なら末尾に -）"},
        RefusedCase{"MarkInFront", "gpio:/dev/gpiochip0:reset=-25",
                    "reset の番号「-25」が正しくありません（0〜65535、反転なら末尾に -）"},
        RefusedCase{"TwoMarks", "gpio:/dev/gpiochip0:reset=25--",
                    "reset の番号「25--」が正しくありません（0〜65535、反転なら末尾に -）"},
        RefusedCase{"Sign", "gpio:/dev/gpiochip0:reset=+25",
                    "reset の番号「+25」が正しくありません（0〜65535、反転なら末尾に -）"},
        RefusedCase{"TooLarge", "gpio:/dev/gpiochip0:sck=65536",
                    "sck の番号「65536」が正しくありません（0〜65535、反転なら末尾に -）"},
        RefusedCase{"WrapsAroundIn32Bits", "gpio:/dev/gpiochip0:sck=4294967306",
                    "sck の番号「4294967306」が正しくありません（0〜65535、反転なら末尾に -）"},
        RefusedCase{"ThirdColon", "gpio:/dev/gpiochip0:mosi=10:sck=11",
                    "mosi の番号「10:sck=11」が正しくありません（0〜65535、反転なら末尾に -）"},
        RefusedCase{"SharedOffset", "gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9,reset=25,led=10",
                    "ライン 10 が mosi と led に指定されています"},
        RefusedCase{"SharedOffsetInvertedOnce", "gpio:/dev/gpiochip0:mosi=10,sck=10-",
                    "ライン 10 が mosi と sck に指定されています"},
        RefusedCase{"MissingMiso", "gpio:/dev/gpiochip0:mosi=10,sck=11,reset=25,led=24",
                    "miso の指定がありません"},
        RefusedCase{"MissingReset", "gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9",
                    "reset の指定がありません"},
        RefusedCase{"UsbaspWithoutColon", "usbasp2",
                    "「usbasp2」は usbasp でも usbasp:オプション でもありません"},
        RefusedCase{"UsbaspEmptyOptions", "usbasp:", "usbasp のオプションに空の項目があります"},
        RefusedCase{"UsbaspRateNotInTheTable", "usbasp:sck=40000",
                    "sck の値「40000」は USBasp の速度ではありません（500, 1000, 2000, 4000, 8000, "
                    "16000, 32000, 93750, 187500, 375000, 750000, 1500000）"},
        RefusedCase{"UsbaspRateWithUnit", "usbasp:sck=32k",
                    "sck の値「32k」は USBasp の速度ではありません（500, 1000, 2000, 4000, 8000, "
                    "16000, 32000, 93750, 187500, 375000, 750000, 1500000）"},
        RefusedCase{"UsbaspRateTwice", "usbasp:sck=500,sck=1000", "sck が二度指定されています"},
        RefusedCase{"UsbaspEmptySerial", "usbasp:serial=", "serial= の後にシリアル番号がありません"},
        RefusedCase{"UsbaspSerialTwice", "usbasp:serial=a,serial=b", "serial が二度指定されています"},
        RefusedCase{"UsbaspUnknownOption", "usbasp:speed=500",
                    "「speed=500」は usbasp のオプションではありません（sck=, serial=）"},
        RefusedCase{"UsbtinyWithoutColon", "usbtinyisp",
                    "「usbtinyisp」は usbtiny でも usbtiny:オプション でもありません"},
        RefusedCase{"UsbtinyEmptyOption", "usbtiny:sck=10,", "usbtiny のオプションに空の項目があります"},
        RefusedCase{"UsbtinyPeriodZero", "usbtiny:sck=0",
                    "sck の値「0」は USBtiny の SCK 周期ではありません（1〜250 マイクロ秒）"},
        RefusedCase{"UsbtinyPeriodTooLong", "usbtiny:sck=251",
                    "sck の値「251」は USBtiny の SCK 周期ではありません（1〜250 マイクロ秒）"},
        RefusedCase{"UsbtinyPeriodWithUnit", "usbtiny:sck=10us",
                    "sck の値「10us」は USBtiny の SCK 周期ではありません（1〜250 マイクロ秒）"},
        RefusedCase{"UsbtinyPeriodTwice", "usbtiny:sck=10,sck=20", "sck が二度指定されています"},
        RefusedCase{"UsbtinySerialTwice", "usbtiny:serial=a,serial=b", "serial が二度指定されています"},
        RefusedCase{"UsbtinyEmptySerial", "usbtiny:serial=", "serial= の後にシリアル番号がありません"},
        RefusedCase{"UsbtinyUsbaspRate", "usbtiny:hz=32000",
                    "「hz=32000」は usbtiny のオプションではありません（sck=, serial=）"}),
    testsupport::CaseName{});

TEST(AdapterLines, AreShownInTheNotationTheyAreGivenIn) {
  EXPECT_EQ(platform::formatGpioLines(piWiring()), "mosi=10,sck=11,miso=9,reset=25,led=24");
  EXPECT_EQ(platform::formatGpioLines(invertedResetAndMiso()),
            "mosi=10,sck=11,miso=9-,reset=25-,led=24");
  EXPECT_EQ(platform::formatGpioLines(withoutLed()), "mosi=10,sck=11,miso=9,reset=25");
  // What is shown reads back as the same wiring.
  const auto again = platform::parseAdapterChoice(
      "gpio:/dev/gpiochip0:" + platform::formatGpioLines(invertedResetAndMiso()));
  ASSERT_TRUE(again.choice);
  EXPECT_EQ(std::get<GpioWiring>(again.choice->settings), invertedResetAndMiso());
}

}  // namespace
