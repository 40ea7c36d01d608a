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

#include "platform/adapters/gpio_port.h"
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
  platform::GpioAdapterAccess access(piWiring(), "kornwick", chip);
  platform::AdapterOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.pins) << opened.failure;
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
  platform::GpioAdapterAccess access(piWiring(), std::string(40, 'k'), chip);
  ASSERT_TRUE(access.open(0x0378).pins);
  EXPECT_EQ(chip.consumer, std::string(31, 'k'));
}

using platform::ControlLines;
using platform::PinLevels;

struct WriteCase {
  const char* name;
  PinLevels pins;
  Levels levels;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class GpioWrites : public testing::TestWithParam<WriteCase> {};

// MOSI, SCK, RESET (high unless held) and the LED each have their line; the
// parallel adapter's control lines have none. Every change sets every output
// in one call, even one that changes no line.
TEST_P(GpioWrites, SetEveryOutputInOneCall) {
  const WriteCase& c = GetParam();
  FakeGpioChip chip;
  platform::GpioAdapterAccess access(piWiring(), "kornwick", chip);
  platform::AdapterOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.pins);
  opened.pins->set(c.pins);
  ASSERT_EQ(chip.writes.size(), 1U);
  EXPECT_EQ(chip.writes[0], c.levels);
  EXPECT_EQ(chip.writeMasks[0], 0x0FU);  // the four outputs, MISO not among them
}

INSTANTIATE_TEST_SUITE_P(
    Pins, GpioWrites,
    testing::Values(
        WriteCase{"Idle", {}, kIdle},
        WriteCase{"PowerUpControl", {.control = ControlLines::powerUp}, kIdle},
        WriteCase{"Mosi", {.mosi = true}, outputLevels(true, false, true, false)},
        WriteCase{"Sck", {.sck = true}, outputLevels(false, true, true, false)},
        WriteCase{"LedTest", {.resetHeld = true, .led = true}, outputLevels(false, false, false, true)},
        WriteCase{"Programming",
                  {.mosi = true, .sck = true, .resetHeld = true, .led = true, .control = ControlLines::quiet},
                  outputLevels(true, true, false, true)},
        WriteCase{"SendPulse",
                  {.resetHeld = true, .led = true, .control = ControlLines::sendPulse},
                  outputLevels(false, false, false, true)},
        WriteCase{"LedApartFromReset", {.led = true}, outputLevels(false, false, true, true)}),
    testsupport::CaseName{});

TEST(GpioPort, EveryDataAddressGivesTheSameLinesHeldOnce) {
  FakeGpioChip chip;
  platform::GpioAdapterAccess access(piWiring(), "kornwick", chip);
  platform::AdapterOpening opened = access.open(0x0278);
  ASSERT_TRUE(opened.pins);
  EXPECT_FALSE(opened.followsAddress);
  opened.pins->set({.mosi = true});
  EXPECT_EQ(chip.writes.back(), outputLevels(true, false, true, false));
}

struct MisoCase {
  const char* name;
  bool line;  // the MISO line's level
  bool inverted;
  bool miso;  // what the chip sent
};
void PrintTo(const MisoCase& c, std::ostream* os) { *os << c.name; }

class GpioMiso : public testing::TestWithParam<MisoCase> {};

TEST_P(GpioMiso, ReadsTheLineThroughItsStage) {
  const MisoCase& c = GetParam();
  FakeGpioChip chip;
  chip.inputLevel = [&](std::uint32_t offset) { return offset == kMiso && c.line; };
  platform::GpioWiring wiring = piWiring();
  wiring.miso.inverted = c.inverted;
  platform::GpioAdapterAccess access(wiring, "kornwick", chip);
  platform::AdapterOpening opened = access.open(0x0040);
  ASSERT_TRUE(opened.pins);
  EXPECT_EQ(opened.pins->miso(), c.miso);
  EXPECT_EQ(chip.reads, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, GpioMiso,
    testing::Values(MisoCase{"High", true, false, true}, MisoCase{"Low", false, false, false},
                    MisoCase{"InvertedLineHigh", true, true, false},
                    MisoCase{"InvertedLineLow", false, true, true}),
    testsupport::CaseName{});

TEST(GpioPort, InvertedOutputsAreDrivenAtTheOppositeLevel) {
  FakeGpioChip chip;
  platform::GpioWiring wiring = piWiring();
  wiring.reset.inverted = true;
  wiring.sck.inverted = true;
  platform::GpioAdapterAccess access(wiring, "kornwick", chip);
  platform::AdapterOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.pins);
  // Idle through an inverting stage: RESET line low, SCK line high.
  EXPECT_EQ(chip.startLevels, outputLevels(false, true, false, false));
  opened.pins->set({.mosi = true, .sck = true, .resetHeld = true, .led = true});
  opened.pins->set({});
  EXPECT_EQ(chip.writes, (std::vector<Levels>{outputLevels(true, false, true, true),
                                              outputLevels(false, true, false, false)}));
  // The kernel is not asked to invert: the backend drives the levels itself.
  EXPECT_TRUE(chip.activeLow.empty());
}

TEST(GpioPort, WithoutLedRequestsFourLines) {
  FakeGpioChip chip;
  platform::GpioWiring wiring = piWiring();
  wiring.led.reset();
  platform::GpioAdapterAccess access(wiring, "quorvale", chip);
  platform::AdapterOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.pins);
  EXPECT_EQ(chip.offsets.size(), 4U);
  EXPECT_EQ(chip.outputs, (std::set<std::uint32_t>{kMosi, kSck, kReset}));
  opened.pins->set({.resetHeld = true, .led = true});
  EXPECT_EQ(chip.writes.back(), (Levels{{kMosi, false}, {kSck, false}, {kReset, false}}));
  EXPECT_EQ(chip.writeMasks.back(), 0x07U);
  chip.inputLevel = [](std::uint32_t offset) { return offset == kMiso; };
  EXPECT_TRUE(opened.pins->miso());
  EXPECT_EQ(opened.description, "ＧＰＩＯ ---- [ /dev/gpiochip0 ] mosi=10,sck=11,miso=9,reset=25");
}

TEST(GpioPort, ClosingReleasesTheLines) {
  FakeGpioChip chip;
  platform::GpioAdapterAccess access(piWiring(), "kornwick", chip);
  {
    platform::AdapterOpening opened = access.open(0x0378);
    ASSERT_TRUE(opened.pins);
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
  bool socket = false;  // the path names a socket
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
  if (c.socket) chip.pathKind = platform::PathKind::socket;
  if (c.holderOf25 != nullptr) chip.held[kReset] = c.holderOf25;
  platform::GpioAdapterAccess access(piWiring(), "kornwick", chip);
  platform::AdapterOpening opened = access.open(0x0378);
  EXPECT_FALSE(opened.opened());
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
RefusalCase onASocket(RefusalCase c) { c.socket = true; return c; }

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
        onASocket(withOpenError(refusal("ASocketIsNoGpioChip",
                                        "/dev/gpiochip0 は GPIO チップではありません"),
                                ENXIO)),
        withOpenError(refusal("DeviceWithoutItsDriver", "/dev/gpiochip0 がありません（gpioinfo で "
                                                        "GPIO チップを確かめてください）"),
                      ENXIO),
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
          platform::GpioAdapterAccess access(piWiring(), "kornwick", chip);
          platform::AdapterOpening opened = access.open(0x0378);
          if (opened.pins) opened.pins->set({.mosi = true, .sck = true, .resetHeld = true, .led = true});
          std::raise(signalNumber);
        },
        testing::KilledBySignal(signalNumber), "")
        << signalNumber;
    ::close(fds[1]);
    EXPECT_EQ(testsupport::readToEnd(fds[0]), "10=1 11=1 24=1 25=0 \n"   // the program's write
                             "10=0 11=0 24=0 25=1 \n"   // idle, from the signal
                             "released\n")
        << signalNumber;
    ::close(fds[0]);
  }
}

}  // namespace
