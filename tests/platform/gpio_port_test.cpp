// SPDX-License-Identifier: MIT
// The GPIO backend against a fake chip: the line request, the levels each
// write of the data register sets, the status read, inverted lines, the
// reasons a chip or line cannot be used, and the release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gpio_port.h"
#include "tests/support/fake_gpio_chip.h"
#include "tests/support/harness.h"

namespace {

using testsupport::FakeGpioChip;
using Levels = FakeGpioChip::Levels;

constexpr std::uint32_t kMosi = 10, kSck = 11, kMiso = 9, kReset = 25, kLed = 24;

platform::GpioWiring piWiring() {
  return {"/dev/gpiochip0", {kMosi, false}, {kSck, false}, {kMiso, false}, {kReset, false},
          platform::GpioLine{kLed, false}};
}

// The output levels by role, for readable expectations.
Levels outputLevels(bool mosi, bool sck, bool reset, bool led) {
  return {{kMosi, mosi}, {kSck, sck}, {kReset, reset}, {kLed, led}};
}
const Levels kIdle = outputLevels(false, false, true, false);

TEST(GpioPort, RequestsTheLinesIdleUnderTheConsumerName) {
  FakeGpioChip chip;
  platform::GpioPortAccess access(piWiring(), "kornwick", chip);
  platform::PortOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.port) << opened.failure;
  EXPECT_EQ(chip.consumer, "kornwick");
  EXPECT_EQ(chip.outputs, (std::set<std::uint32_t>{kMosi, kSck, kReset, kLed}));
  EXPECT_EQ(chip.inputs, (std::set<std::uint32_t>{kMiso}));
  EXPECT_TRUE(chip.activeLow.empty());
  // The lines come up idle: RESET released (high), LED off, MOSI and SCK low.
  EXPECT_EQ(chip.startLevels, kIdle);
  // The chip descriptor is closed at once; the request's is kept.
  EXPECT_EQ(chip.closed, (std::vector<int>{FakeGpioChip::kChipFd}));
  EXPECT_EQ(opened.description,
            "ＧＰＩＯ ---- [ /dev/gpiochip0 ] mosi=10,sck=11,miso=9,reset=25,led=24");
  EXPECT_TRUE(opened.failure.empty());
}

TEST(GpioPort, ConsumerNameIsCutToTheKernelField) {
  FakeGpioChip chip;
  platform::GpioPortAccess access(piWiring(), std::string(40, 'k'), chip);
  ASSERT_TRUE(access.open(0x0378).port);
  EXPECT_EQ(chip.consumer, std::string(31, 'k'));
}

struct WriteCase {
  const char* name;
  std::uint8_t image;
  Levels levels;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class GpioWrites : public testing::TestWithParam<WriteCase> {};

// Bit 0 drives MOSI, bit 1 SCK, bit 4 holds RESET low and lights the LED;
// the other bits reach no line. Every write sets every output in one call.
TEST_P(GpioWrites, SetEveryOutputInOneCall) {
  const WriteCase& c = GetParam();
  FakeGpioChip chip;
  platform::GpioPortAccess access(piWiring(), "kornwick", chip);
  platform::PortOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.port);
  opened.port->write(0x0378, c.image);
  ASSERT_EQ(chip.writes.size(), 1U);
  EXPECT_EQ(chip.writes[0], c.levels);
  EXPECT_EQ(chip.writeMasks[0], 0x0FU);  // the four outputs, MISO not among them
}

INSTANTIATE_TEST_SUITE_P(
    Images, GpioWrites,
    testing::Values(WriteCase{"Idle", 0x24, kIdle},
                    WriteCase{"Zero", 0x00, kIdle},
                    WriteCase{"Mosi", 0x25, outputLevels(true, false, true, false)},
                    WriteCase{"Sck", 0x26, outputLevels(false, true, true, false)},
                    WriteCase{"LedTest", 0x34, outputLevels(false, false, false, true)},
                    WriteCase{"ProgrammingBits", 0x13, outputLevels(true, true, false, true)},
                    WriteCase{"UnwiredBits", 0xEC, kIdle},
                    WriteCase{"AllBits", 0xFF, outputLevels(true, true, false, true)}),
    testsupport::CaseName{});

TEST(GpioPort, WritesElsewhereThanTheDataRegisterSetNothing) {
  FakeGpioChip chip;
  platform::GpioPortAccess access(piWiring(), "kornwick", chip);
  platform::PortOpening opened = access.open(0x0278);
  ASSERT_TRUE(opened.port);
  opened.port->write(0x0378, 0x35);
  opened.port->write(0x0279, 0x35);
  EXPECT_TRUE(chip.writes.empty());
  opened.port->write(0x0278, 0x35);
  EXPECT_EQ(chip.writes.size(), 1U);
}

struct StatusCase {
  const char* name;
  std::uint16_t data;
  std::uint16_t status;
  bool miso;
  bool misoInverted;
  std::uint8_t expected;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class GpioStatus : public testing::TestWithParam<StatusCase> {};

// MISO comes back inverted in bit 7 of the register after the data register
// (bit 2 of 0x0042 for the PC-98 port at 0x0040); the other bits read 1.
TEST_P(GpioStatus, PresentsMisoInverted) {
  const StatusCase& c = GetParam();
  FakeGpioChip chip;
  chip.inputLevel = [&](std::uint32_t offset) { return offset == kMiso && c.miso; };
  platform::GpioWiring wiring = piWiring();
  wiring.miso.inverted = c.misoInverted;
  platform::GpioPortAccess access(wiring, "kornwick", chip);
  platform::PortOpening opened = access.open(c.data);
  ASSERT_TRUE(opened.port);
  EXPECT_EQ(opened.port->read(c.status), c.expected);
  EXPECT_EQ(chip.reads, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GpioStatus,
    testing::Values(StatusCase{"PcAtMisoHigh", 0x0378, 0x0379, true, false, 0x7F},
                    StatusCase{"PcAtMisoLow", 0x0378, 0x0379, false, false, 0xFF},
                    StatusCase{"HandEditedBase", 0xD010, 0xD011, true, false, 0x7F},
                    StatusCase{"Pc98MisoHigh", 0x0040, 0x0042, true, false, 0xFB},
                    StatusCase{"Pc98MisoLow", 0x0040, 0x0042, false, false, 0xFF},
                    StatusCase{"InvertedMisoLineHigh", 0x0378, 0x0379, true, true, 0xFF},
                    StatusCase{"InvertedMisoLineLow", 0x0378, 0x0379, false, true, 0x7F}),
    testsupport::CaseName{});

TEST(GpioPort, ReadsElsewhereThanTheStatusRegisterTouchNoLine) {
  FakeGpioChip chip;
  chip.inputLevel = [](std::uint32_t) { return true; };
  platform::GpioPortAccess access(piWiring(), "kornwick", chip);
  platform::PortOpening opened = access.open(0x0040);
  ASSERT_TRUE(opened.port);
  EXPECT_EQ(opened.port->read(0x0041), 0xFF);
  EXPECT_EQ(opened.port->read(0x0379), 0xFF);
  EXPECT_EQ(chip.reads, 0);
}

TEST(GpioPort, InvertedOutputsAreDrivenAtTheOppositeLevel) {
  FakeGpioChip chip;
  platform::GpioWiring wiring = piWiring();
  wiring.reset.inverted = true;
  wiring.sck.inverted = true;
  platform::GpioPortAccess access(wiring, "kornwick", chip);
  platform::PortOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.port);
  // Idle through an inverting stage: RESET line low, SCK line high.
  EXPECT_EQ(chip.startLevels, outputLevels(false, true, false, false));
  opened.port->write(0x0378, 0x37);
  opened.port->write(0x0378, 0x24);
  EXPECT_EQ(chip.writes, (std::vector<Levels>{outputLevels(true, false, true, true),
                                              outputLevels(false, true, false, false)}));
  // The kernel is not asked to invert: the backend drives the levels itself.
  EXPECT_TRUE(chip.activeLow.empty());
}

TEST(GpioPort, WithoutLedRequestsFourLines) {
  FakeGpioChip chip;
  platform::GpioWiring wiring = piWiring();
  wiring.led.reset();
  platform::GpioPortAccess access(wiring, "quorvale", chip);
  platform::PortOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.port);
  EXPECT_EQ(chip.offsets.size(), 4U);
  EXPECT_EQ(chip.outputs, (std::set<std::uint32_t>{kMosi, kSck, kReset}));
  opened.port->write(0x0378, 0x34);
  EXPECT_EQ(chip.writes.back(), (Levels{{kMosi, false}, {kSck, false}, {kReset, false}}));
  EXPECT_EQ(chip.writeMasks.back(), 0x07U);
  chip.inputLevel = [](std::uint32_t offset) { return offset == kMiso; };
  EXPECT_EQ(opened.port->read(0x0379), 0x7F);
  EXPECT_EQ(opened.description, "ＧＰＩＯ ---- [ /dev/gpiochip0 ] mosi=10,sck=11,miso=9,reset=25");
}

TEST(GpioPort, ClosingReleasesTheLines) {
  FakeGpioChip chip;
  platform::GpioPortAccess access(piWiring(), "kornwick", chip);
  {
    platform::PortOpening opened = access.open(0x0378);
    ASSERT_TRUE(opened.port);
    EXPECT_EQ(chip.closed, (std::vector<int>{FakeGpioChip::kChipFd}));
  }
  EXPECT_EQ(chip.closed, (std::vector<int>{FakeGpioChip::kChipFd, FakeGpioChip::kLineFd}));
  // The writes before the close are the program's own: none are added.
  EXPECT_TRUE(chip.writes.empty());
}

struct RefusalCase {
  const char* name;
  int openError = 0;
  int chipInfoError = 0;
  int requestError = 0;
  std::uint32_t lineCount = 54;
  const char* holderOf25 = nullptr;  // consumer holding line 25
  std::string reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GpioRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(GpioRefusals, GiveTheReasonAndLeaveNothingOpen) {
  const RefusalCase& c = GetParam();
  FakeGpioChip chip;
  chip.openError = c.openError;
  chip.chipInfoError = c.chipInfoError;
  chip.requestError = c.requestError;
  chip.lineCount = c.lineCount;
  if (c.holderOf25 != nullptr) chip.held[kReset] = c.holderOf25;
  platform::GpioPortAccess access(piWiring(), "kornwick", chip);
  platform::PortOpening opened = access.open(0x0378);
  EXPECT_FALSE(opened.port);
  EXPECT_EQ(opened.failure, c.reason);
  EXPECT_FALSE(chip.requested);
  // The chip, when it was opened, is closed again.
  EXPECT_EQ(chip.closed.size(), static_cast<std::size_t>(chip.chipOpens));
}

RefusalCase refusal(const char* name, std::string reason) {
  RefusalCase c;
  c.name = name;
  c.reason = std::move(reason);
  return c;
}
RefusalCase withOpenError(RefusalCase c, int e) { c.openError = e; return c; }
RefusalCase withChipInfoError(RefusalCase c, int e) { c.chipInfoError = e; return c; }
RefusalCase withRequestError(RefusalCase c, int e) { c.requestError = e; return c; }
RefusalCase withLines(RefusalCase c, std::uint32_t n) { c.lineCount = n; return c; }
RefusalCase heldBy(RefusalCase c, const char* holder) { c.holderOf25 = holder; return c; }

INSTANTIATE_TEST_SUITE_P(
    Reasons, GpioRefusals,
    testing::Values(
        heldBy(refusal("LineHeldByAnotherProgram",
                       "/dev/gpiochip0 のライン 25（reset）は「gpioset」が使用中です"),
               "gpioset"),
        heldBy(refusal("HolderNameWithControlsShownEscaped",
                       "/dev/gpiochip0 のライン 25（reset）は「\\x1B]0;owned\\x07\\x1B[2J」が使用中です"),
               "\x1B]0;owned\x07\x1B[2J"),
        heldBy(refusal("LineHeldWithoutConsumerName",
                       "/dev/gpiochip0 のライン 25（reset）は他のプログラムが使用中です"),
               ""),
        withRequestError(refusal("BusyWithoutAnyLineShownUsed",
                                 "/dev/gpiochip0 のラインは他のプログラムが使用中です"),
                         EBUSY),
        withOpenError(refusal("PermissionDenied",
                              "/dev/gpiochip0 のアクセス権がありません（/dev/gpiochip0 を持つ"
                              "グループに入ってください）"),
                      EACCES),
        withOpenError(refusal("NoSuchChip", "/dev/gpiochip0 がありません（gpioinfo で GPIO "
                                            "チップを確かめてください）"),
                      ENOENT),
        withChipInfoError(refusal("NotAGpioChip", "/dev/gpiochip0 は GPIO チップではありません"),
                          ENOTTY),
        withLines(refusal("LineBeyondTheChip",
                          "/dev/gpiochip0 にライン 25（reset）がありません（ラインは 0〜24）"),
                  25),
        withRequestError(refusal("KernelWithoutUapiV2",
                                 "/dev/gpiochip0 は GPIO uAPI v2 に対応していません（Linux "
                                 "5.10 以降が必要です）"),
                         ENOTTY),
        withRequestError(refusal("OtherRequestError", "/dev/gpiochip0: Invalid argument"),
                         EINVAL)),
    testsupport::CaseName{});

// A chip whose sets of values and release also go, as text, into a pipe: a
// child that a signal ends tells its parent what the lines were left at.
class SignalWitnessChip final : public FakeGpioChip {
 public:
  explicit SignalWitnessChip(int pipeFd) : pipe_(pipeFd) {}
  int ioctl(int fd, unsigned long request, void* argument) override {
    const int result = FakeGpioChip::ioctl(fd, request, argument);
    if (fd == kLineFd && request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
      std::string text;
      for (const auto& [offset, level] : levels) {
        text += std::to_string(offset) + "=" + (level ? "1 " : "0 ");
      }
      tell(text);
    }
    return result;
  }
  int close(int fd) override {
    if (fd == kLineFd) tell("released");
    return FakeGpioChip::close(fd);
  }

 private:
  void tell(const std::string& text) const {
    const std::string line = text + "\n";
    EXPECT_EQ(::write(pipe_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  int pipe_;
};

std::string drain(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// A signal that ends the program while RESET is held and the LED lit leaves
// the lines idle and releases them; the program still ends by that signal.
// (SIGSEGV and the like are left out: a sanitizer's handler keeps them.)
TEST(GpioPortDeathTest, EndingSignalLeavesTheLinesIdleAndReleased) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPWR}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EXIT(
        {
          SignalWitnessChip chip(fds[1]);
          platform::GpioPortAccess access(piWiring(), "kornwick", chip);
          platform::PortOpening opened = access.open(0x0378);
          if (opened.port) opened.port->write(0x0378, 0x37);
          std::raise(signalNumber);
        },
        testing::KilledBySignal(signalNumber), "")
        << signalNumber;
    ::close(fds[1]);
    EXPECT_EQ(drain(fds[0]), "10=1 11=1 24=1 25=0 \n"   // the program's write
                             "10=0 11=0 24=0 25=1 \n"   // idle, from the signal
                             "released\n")
        << signalNumber;
    ::close(fds[0]);
  }
}

}  // namespace
