// SPDX-License-Identifier: MIT
// The arduinoisp: form of KORNWICK_ADAPTER: the port, the baud rate, the
// other spelling, and one refusal line for each value that cannot be used.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/adapters/adapter_choice.h"
#include "platform/adapters/arduino_isp_choice.h"
#include "tests/support/harness.h"

namespace {

// A value of the form, read as the table of kinds hands it over: its prefix
// (up to the first colon) and what follows.
platform::ArduinoIspParse parse(std::string_view value) {
  const std::size_t colon = value.find(':') + 1;
  return platform::parseArduinoIspChoice(value.substr(0, colon), value.substr(colon));
}

struct GoodCase {
  const char* name;
  const char* value;
  const char* port;
  std::uint32_t baud;
};

class ArduinoIspGood : public testing::TestWithParam<GoodCase> {};

TEST_P(ArduinoIspGood, GivesThePortAndBaudRate) {
  const GoodCase& c = GetParam();
  const platform::ArduinoIspParse parsed = parse(c.value);
  ASSERT_TRUE(parsed.choice) << parsed.failure;
  EXPECT_EQ(parsed.choice->port, c.port);
  EXPECT_EQ(parsed.choice->baud, c.baud);
  EXPECT_TRUE(parsed.failure.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, ArduinoIspGood,
    testing::Values(GoodCase{"Uno", "arduinoisp:/dev/ttyACM0", "/dev/ttyACM0", 19200},
                    GoodCase{"OtherSpelling", "stk500v1:/dev/ttyUSB0", "/dev/ttyUSB0", 19200},
                    GoodCase{"Baud", "arduinoisp:/dev/ttyACM1,baud=115200", "/dev/ttyACM1", 115200},
                    GoodCase{"LowestBaud", "stk500v1:/dev/ttyS0,baud=9600", "/dev/ttyS0", 9600},
                    GoodCase{"ByIdPath", "arduinoisp:/dev/serial/by-id/usb-Arduino_Uno-if00",
                             "/dev/serial/by-id/usb-Arduino_Uno-if00", 19200}),
    testsupport::CaseName{});

struct BadCase {
  const char* name;
  const char* value;
  const char* reason;
};

class ArduinoIspBad : public testing::TestWithParam<BadCase> {};

TEST_P(ArduinoIspBad, RefusesInOneLine) {
  const BadCase& c = GetParam();
  const platform::ArduinoIspParse parsed = parse(c.value);
  EXPECT_FALSE(parsed.choice);
  EXPECT_EQ(parsed.failure, std::string("KORNWICK_ADAPTER の値が正しくありません！（") + c.reason + "）");
  EXPECT_EQ(parsed.failure.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ArduinoIspBad,
    testing::Values(
        BadCase{"NoPort", "arduinoisp:",
                "arduinoisp: の後にシリアルポートのパスがありません（例 arduinoisp:/dev/ttyACM0）"},
        BadCase{"NoPortBeforeComma", "stk500v1:,baud=19200",
                "stk500v1: の後にシリアルポートのパスがありません（例 stk500v1:/dev/ttyACM0）"},
        BadCase{"RelativePort", "arduinoisp:ttyACM0",
                "シリアルポート「ttyACM0」は / で始まるパスではありません"},
        BadCase{"UnknownOption", "arduinoisp:/dev/ttyACM0,speed=19200",
                "「speed=19200」は baud=通信速度 の形ではありません"},
        BadCase{"OddBaud", "arduinoisp:/dev/ttyACM0,baud=14400",
                "通信速度「14400」は使えません（9600, 19200, 38400, 57600, 115200）"},
        BadCase{"EmptyBaud", "arduinoisp:/dev/ttyACM0,baud=",
                "通信速度「」は使えません（9600, 19200, 38400, 57600, 115200）"},
        BadCase{"BaudNotANumber", "arduinoisp:/dev/ttyACM0,baud=19k2",
                "通信速度「19k2」は使えません（9600, 19200, 38400, 57600, 115200）"},
        BadCase{"SecondOption", "arduinoisp:/dev/ttyACM0,baud=19200,baud=9600",
                "通信速度「19200,baud=9600」は使えません（9600, 19200, 38400, 57600, 115200）"},
        BadCase{"ControlCharactersShown", "arduinoisp:\x1b[2J",
                "シリアルポート「?[2J」は / で始まるパスではありません"},
        BadCase{"ControlCharacterInPath", "arduinoisp:/dev/tty\x1b[2J",
                "シリアルポート「/dev/tty\\x1B[2J」のパスに制御文字か UTF-8 でないバイトがあります"},
        BadCase{"C1ControlInPath", "arduinoisp:/dev/tty\xc2\x9b" "2J",
                "シリアルポート「/dev/tty\\xC2\\x9B2J」のパスに制御文字か UTF-8 でないバイトがあります"},
        BadCase{"NotUtf8InPath", "arduinoisp:/dev/tty\xff\xfeS0",
                "シリアルポート「/dev/tty\\xFF\\xFES0」のパスに制御文字か UTF-8 でないバイトがあります"}),
    testsupport::CaseName{});

// Through KORNWICK_ADAPTER: all three spellings are the same kind, the refusal
// names the form once, and a near miss is no Arduino.
TEST(ArduinoIspChoice, IsAKindOfKornwickAdapter) {
  const platform::ArduinoIspChoice uno{"/dev/ttyACM0", 19200};
  for (const char* value : {"arduinoisp:/dev/ttyACM0", "stk500v1:/dev/ttyACM0,baud=19200", "avrisp:/dev/ttyACM0"}) {
    const platform::AdapterParse parsed = platform::parseAdapterChoice(value);
    ASSERT_TRUE(parsed.choice) << value << ": " << parsed.failure;
    EXPECT_EQ(parsed.choice->settings, platform::AdapterSettings{uno}) << value;
  }
  EXPECT_EQ(platform::parseAdapterChoice("stk500v1:").failure,
            "KORNWICK_ADAPTER の値が正しくありません！（stk500v1: の後にシリアルポートのパスがありません"
            "（例 stk500v1:/dev/ttyACM0））");
  EXPECT_EQ(platform::parseAdapterChoice("avrisp:").failure,
            "KORNWICK_ADAPTER の値が正しくありません！（avrisp: の後にシリアルポートのパスがありません"
            "（例 avrisp:/dev/ttyACM0））");
  for (const char* value : {"arduino:/dev/ttyACM0", "ARDUINOISP:/dev/ttyACM0"}) {
    EXPECT_EQ(platform::parseAdapterChoice(value).failure,
              std::string("KORNWICK_ADAPTER の値が正しくありません！（「") + value +
                  "」は parport でも gpio:チップ:ライン でも arduinoisp:ポート（avrisp:, stk500v1: とも） でも usbasp[:オプション]（USBasp など大文字でも） でも usbtiny[:オプション]（USBtiny など大文字でも） でもありません）");
  }
}

}  // namespace
