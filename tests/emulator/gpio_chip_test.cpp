// SPDX-License-Identifier: MIT
// The emulated GPIO chip's answers to the kernel's calls, with a host of
// the test's own standing in for descriptors and line holding.

#include "emulator/adapters/gpio_chip.h"

#include "emulator/chip/emulation.h"
#include "emulator/chip/report.h"

#include <linux/gpio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using emulator::GpioOutputLevels;
using emulator::kGpioLineCount;

constexpr int kChipFd = 3;

// Hands out descriptors 100, 101, ...; a line belongs to one descriptor.
class FakeHost final : public emulator::GpioHost {
 public:
  int openRequest() override { return nextFd++; }
  void discardRequest(int fd) override {
    ++discarded;
    release(fd);
  }
  bool claim(int fd, std::uint32_t line) override {
    if (owner[line] >= 0 && owner[line] != fd) return false;
    owner[line] = fd;
    return true;
  }
  bool held(int probeFd, std::uint32_t line) override {
    EXPECT_EQ(probeFd, kChipFd);
    return owner[line] >= 0;
  }
  void pinsChanged(const GpioOutputLevels& pins) override { changes.push_back(pins); }
  bool miso() override { return misoLevel; }

  // What closing a request descriptor does in the kernel.
  void release(int fd) {
    for (int& o : owner) {
      if (o == fd) o = -1;
    }
  }

  int nextFd = 100;
  int discarded = 0;
  std::array<int, kGpioLineCount> owner = filled();
  std::vector<GpioOutputLevels> changes;
  bool misoLevel = true;

 private:
  static std::array<int, kGpioLineCount> filled() {
    std::array<int, kGpioLineCount> a{};
    a.fill(-1);
    return a;
  }
};

class GpioChipTest : public ::testing::Test {
 protected:
  explicit GpioChipTest(const emulator::GpioChipWiring& wiring = {})
      : state_(emulator::makeGpioChipState(wiring)), chip_(state_, requests_, host_) {}

  gpio_v2_line_request v2Request(std::vector<std::uint32_t> offsets, std::uint64_t flags,
                                 const char* consumer = "probe") {
    gpio_v2_line_request r{};
    for (std::size_t i = 0; i < offsets.size(); ++i) r.offsets[i] = offsets[i];
    r.num_lines = static_cast<std::uint32_t>(offsets.size());
    r.config.flags = flags;
    std::strncpy(r.consumer, consumer, sizeof r.consumer - 1);
    return r;
  }

  // Requests the lines; the descriptor, or -errno.
  int request(gpio_v2_line_request r) {
    const int e = chip_.chipIoctl(kChipFd, GPIO_V2_GET_LINE_IOCTL, &r);
    return e != 0 ? e : r.fd;
  }

  gpio_v2_line_info info(std::uint32_t line) {
    gpio_v2_line_info i{};
    i.offset = line;
    EXPECT_EQ(chip_.chipIoctl(kChipFd, GPIO_V2_GET_LINEINFO_IOCTL, &i), 0);
    return i;
  }

  int setValues(int fd, std::uint64_t bits, std::uint64_t mask) {
    gpio_v2_line_values v{bits, mask};
    return chip_.requestIoctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v);
  }

  std::uint64_t getValues(int fd, std::uint64_t mask) {
    gpio_v2_line_values v{0xDEAD, mask};
    EXPECT_EQ(chip_.requestIoctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), 0);
    return v.bits;
  }

  void close(int fd) {
    chip_.closed(fd);
    host_.release(fd);
  }

  emulator::GpioChipState state_;
  emulator::GpioRequests requests_;
  FakeHost host_;
  emulator::GpioChip chip_;
};

TEST_F(GpioChipTest, ChipAndLinesDescribeThemselves) {
  gpiochip_info chip{};
  ASSERT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_CHIPINFO_IOCTL, &chip), 0);
  EXPECT_STREQ(chip.name, "gpiochip0");
  EXPECT_EQ(chip.lines, 54U);

  const std::vector<std::pair<std::uint32_t, std::string>> names{
      {10, "MOSI"}, {11, "SCK"}, {9, "MISO"}, {25, "RESET"}, {24, "LED"}, {0, "GPIO0"}, {53, "GPIO53"}};
  for (const auto& [line, name] : names) {
    const gpio_v2_line_info i = info(line);
    EXPECT_EQ(i.name, name) << line;
    EXPECT_EQ(i.offset, line);
    EXPECT_EQ(i.flags, GPIO_V2_LINE_FLAG_INPUT) << line;
  }

  gpio_v2_line_info beyond{};
  beyond.offset = 54;
  EXPECT_EQ(chip_.chipIoctl(kChipFd, GPIO_V2_GET_LINEINFO_IOCTL, &beyond), -EINVAL);
  gpio_v2_line_info padded{};
  padded.padding[2] = 1;
  EXPECT_EQ(chip_.chipIoctl(kChipFd, GPIO_V2_GET_LINEINFO_IOCTL, &padded), -EINVAL);
  gpioline_info v1Beyond{};
  v1Beyond.line_offset = 54;
  EXPECT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_LINEINFO_IOCTL, &v1Beyond), -EINVAL);
  EXPECT_EQ(chip_.chipIoctl(kChipFd, 0xB4FFUL, &chip), -EINVAL);
  EXPECT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_CHIPINFO_IOCTL, nullptr), -EFAULT);
}

// Another launcher's run on the same image holds the line: this run's
// state has no consumer for it, so line info shows it used by nobody
// named, and a program says it is held by another program.
TEST_F(GpioChipTest, ALineHeldByAnotherRunShowsUsedWithoutAConsumer) {
  host_.owner[25] = 999;  // a request descriptor of another run
  const gpio_v2_line_info held = info(25);
  EXPECT_EQ(held.flags & GPIO_V2_LINE_FLAG_USED, GPIO_V2_LINE_FLAG_USED);
  EXPECT_STREQ(held.consumer, "");
  EXPECT_EQ(request(v2Request({25}, GPIO_V2_LINE_FLAG_OUTPUT, "kornwick")), -EBUSY);
}

TEST_F(GpioChipTest, LineInfoShowsTheRequestUntilItsDescriptorCloses) {
  const int fd = request(v2Request({25}, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW |
                                             GPIO_V2_LINE_FLAG_OPEN_DRAIN, "kornwick"));
  ASSERT_GE(fd, 0);
  const gpio_v2_line_info held = info(25);
  EXPECT_EQ(held.flags, GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW |
                            GPIO_V2_LINE_FLAG_OPEN_DRAIN);
  EXPECT_STREQ(held.consumer, "kornwick");

  gpioline_info v1{};
  v1.line_offset = 25;
  ASSERT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_LINEINFO_IOCTL, &v1), 0);
  EXPECT_EQ(v1.flags, GPIOLINE_FLAG_KERNEL | GPIOLINE_FLAG_IS_OUT | GPIOLINE_FLAG_ACTIVE_LOW |
                          GPIOLINE_FLAG_OPEN_DRAIN);
  EXPECT_STREQ(v1.consumer, "kornwick");
  EXPECT_STREQ(v1.name, "RESET");

  // A holder killed without closing: the kernel frees the line, and line info
  // no longer shows its settings.
  const int killed = request(v2Request({7}, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW |
                                                GPIO_V2_LINE_FLAG_BIAS_PULL_UP, "gone"));
  host_.release(killed);
  EXPECT_EQ(info(7).flags, GPIO_V2_LINE_FLAG_INPUT);
  EXPECT_STREQ(info(7).consumer, "");

  close(fd);
  EXPECT_FALSE(chip_.isRequest(fd));
  const gpio_v2_line_info released = info(25);
  EXPECT_EQ(released.flags, GPIO_V2_LINE_FLAG_OUTPUT);  // the direction stays, as on a real chip
  EXPECT_STREQ(released.consumer, "");
  gpio_v2_line_values values{0, 1};
  EXPECT_EQ(chip_.requestIoctl(fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &values), -EBADF);
}

TEST_F(GpioChipTest, V2RequestDrivesTheWiresAndReadsMiso) {
  gpio_v2_line_request r = v2Request({10, 11, 25, 24}, GPIO_V2_LINE_FLAG_OUTPUT);
  r.config.num_attrs = 1;
  r.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  r.config.attrs[0].attr.values = 0b0100;  // RESET high, the rest low
  r.config.attrs[0].mask = 0b1111;
  const int out = request(r);
  ASSERT_GE(out, 0);
  ASSERT_EQ(host_.changes.size(), 1U);
  EXPECT_FALSE(host_.changes.back().mosi);
  EXPECT_FALSE(host_.changes.back().sck);
  EXPECT_TRUE(host_.changes.back().reset);
  EXPECT_FALSE(host_.changes.back().led);

  // MOSI and SCK high in one call; the unmasked RESET and LED keep their levels.
  ASSERT_EQ(setValues(out, 0b0011, 0b0011), 0);
  ASSERT_EQ(host_.changes.size(), 2U);
  EXPECT_TRUE(host_.changes.back().mosi);
  EXPECT_TRUE(host_.changes.back().sck);
  EXPECT_TRUE(host_.changes.back().reset);
  ASSERT_EQ(setValues(out, 0b1000, 0b1100), 0);  // RESET held, LED on
  EXPECT_FALSE(host_.changes.back().reset);
  EXPECT_TRUE(host_.changes.back().led);
  EXPECT_EQ(getValues(out, 0b1111), 0b1011U);  // outputs read back what they drive

  const int in = request(v2Request({9}, GPIO_V2_LINE_FLAG_INPUT));
  ASSERT_GE(in, 0);
  host_.misoLevel = true;
  EXPECT_EQ(getValues(in, 1), 1U);
  host_.misoLevel = false;
  EXPECT_EQ(getValues(in, 1), 0U);

  EXPECT_EQ(setValues(in, 1, 1), -EPERM);
  EXPECT_EQ(setValues(out, 1, 0), -EINVAL);
  EXPECT_EQ(setValues(out, 1, 0b10000), -EINVAL);  // beyond the request's lines
  gpio_v2_line_values none{0, 0};
  EXPECT_EQ(chip_.requestIoctl(in, GPIO_V2_LINE_GET_VALUES_IOCTL, &none), -EINVAL);
  gpiohandle_data v1{};
  EXPECT_EQ(chip_.requestIoctl(out, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &v1), -EINVAL);
}

TEST_F(GpioChipTest, ActiveLowInvertsValuesNotPins) {
  const int fd = request(v2Request({25}, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(host_.changes.back().reset);  // value 0 drives the pin high
  ASSERT_EQ(setValues(fd, 1, 1), 0);
  EXPECT_FALSE(host_.changes.back().reset);
  EXPECT_EQ(getValues(fd, 1), 1U);

  const int miso = request(v2Request({9}, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW));
  host_.misoLevel = true;
  EXPECT_EQ(getValues(miso, 1), 0U);
}

TEST_F(GpioChipTest, AHeldLineIsBusyUntilReleased) {
  const int first = request(v2Request({25, 11}, GPIO_V2_LINE_FLAG_OUTPUT));
  ASSERT_GE(first, 0);
  const int fdsBefore = host_.nextFd;
  EXPECT_EQ(request(v2Request({10, 11}, GPIO_V2_LINE_FLAG_OUTPUT)), -EBUSY);
  EXPECT_EQ(host_.discarded, 1);  // its descriptor was given back
  EXPECT_EQ(host_.owner[10], -1);  // and the line it took first with it
  EXPECT_EQ(host_.nextFd, fdsBefore + 1);
  gpiohandle_request v1{};
  v1.lineoffsets[0] = 25;
  v1.lines = 1;
  v1.flags = GPIOHANDLE_REQUEST_INPUT;
  EXPECT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_LINEHANDLE_IOCTL, &v1), -EBUSY);

  EXPECT_EQ(request(v2Request({10, 10}, GPIO_V2_LINE_FLAG_OUTPUT)), -EBUSY);  // one line twice
  close(first);
  EXPECT_GE(request(v2Request({10, 11}, GPIO_V2_LINE_FLAG_OUTPUT)), 0);
}

TEST_F(GpioChipTest, V2RequestsAreCheckedAsTheKernelDoes) {
  struct Case {
    const char* what;
    std::uint64_t flags;
    int expected;
  };
  using F = std::uint64_t;
  const std::vector<Case> cases{
      {"input", GPIO_V2_LINE_FLAG_INPUT, 0},
      {"as-is", 0, 0},
      {"output, pull-up", GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP, 0},
      {"both directions", GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT, -EINVAL},
      {"used is not a request flag", GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_INPUT, -EINVAL},
      {"unknown flag", F{1} << 40 | GPIO_V2_LINE_FLAG_INPUT, -EINVAL},
      {"open drain on an input", GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OPEN_DRAIN, -EINVAL},
      {"open drain and source",
       GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE, -EINVAL},
      {"bias without direction", GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, -EINVAL},
      {"two biases",
       GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, -EINVAL},
      {"edge without input", GPIO_V2_LINE_FLAG_EDGE_RISING, -EINVAL},
      {"edge events", GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_FALLING, -EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    const int fd = request(v2Request({5}, c.flags));
    if (c.expected == 0) {
      EXPECT_GE(fd, 0) << c.what;
      close(fd);
    } else {
      EXPECT_EQ(fd, c.expected) << c.what;
    }
    EXPECT_EQ(host_.owner[5], -1) << c.what;
  }

  gpio_v2_line_request noLines = v2Request({}, GPIO_V2_LINE_FLAG_INPUT);
  EXPECT_EQ(request(noLines), -EINVAL);
  EXPECT_EQ(request(v2Request({54}, GPIO_V2_LINE_FLAG_INPUT)), -EINVAL);
  gpio_v2_line_request padded = v2Request({5}, GPIO_V2_LINE_FLAG_INPUT);
  padded.padding[1] = 7;
  EXPECT_EQ(request(padded), -EINVAL);
  gpio_v2_line_request tooManyAttrs = v2Request({5}, GPIO_V2_LINE_FLAG_INPUT);
  tooManyAttrs.config.num_attrs = 11;
  EXPECT_EQ(request(tooManyAttrs), -EINVAL);
  // An attribute's flags replace the request's for the lines of its mask.
  gpio_v2_line_request attr = v2Request({5, 6}, GPIO_V2_LINE_FLAG_INPUT);
  attr.config.num_attrs = 1;
  attr.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
  attr.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
  attr.config.attrs[0].mask = 0b10;
  EXPECT_EQ(request(attr), -EINVAL);
  attr.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  ASSERT_GE(request(attr), 0);
  EXPECT_EQ(info(5).flags & GPIO_V2_LINE_FLAG_OUTPUT, 0U);
  EXPECT_NE(info(6).flags & GPIO_V2_LINE_FLAG_OUTPUT, 0U);
}

TEST_F(GpioChipTest, SetConfigTurnsLinesAround) {
  const int fd = request(v2Request({10, 25}, GPIO_V2_LINE_FLAG_INPUT));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(host_.changes.back().reset);  // an undriven RESET is pulled high by the chip
  gpio_v2_line_config config{};
  config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  config.num_attrs = 1;
  config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  config.attrs[0].attr.values = 0b01;
  config.attrs[0].mask = 0b11;
  ASSERT_EQ(chip_.requestIoctl(fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), 0);
  EXPECT_TRUE(host_.changes.back().mosi);
  EXPECT_FALSE(host_.changes.back().reset);
  EXPECT_EQ(setValues(fd, 0b10, 0b10), 0);
  config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
  EXPECT_EQ(chip_.requestIoctl(fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), -EINVAL);
  config.flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
  config.num_attrs = 0;
  ASSERT_EQ(chip_.requestIoctl(fd, GPIO_V2_LINE_SET_CONFIG_IOCTL, &config), 0);
  EXPECT_FALSE(host_.changes.back().mosi);
  EXPECT_FALSE(host_.changes.back().reset);  // pulled down now
  EXPECT_EQ(setValues(fd, 1, 1), -EPERM);
}

TEST_F(GpioChipTest, V1HandlesAsLibgpiodUsesThem) {
  gpiohandle_request out{};
  out.lineoffsets[0] = 25;
  out.lineoffsets[1] = 24;
  out.lines = 2;
  out.flags = GPIOHANDLE_REQUEST_OUTPUT;
  out.default_values[0] = 0;  // RESET held
  out.default_values[1] = 5;  // any non-zero is 1
  std::strcpy(out.consumer_label, "gpioset");
  ASSERT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_LINEHANDLE_IOCTL, &out), 0);
  EXPECT_FALSE(host_.changes.back().reset);
  EXPECT_TRUE(host_.changes.back().led);
  EXPECT_STREQ(info(25).consumer, "gpioset");

  gpiohandle_data data{};
  data.values[0] = 1;
  ASSERT_EQ(chip_.requestIoctl(out.fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data), 0);
  EXPECT_TRUE(host_.changes.back().reset);
  EXPECT_FALSE(host_.changes.back().led);
  gpiohandle_data read{};
  read.values[5] = 9;
  ASSERT_EQ(chip_.requestIoctl(out.fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &read), 0);
  EXPECT_EQ(read.values[0], 1);
  EXPECT_EQ(read.values[1], 0);
  EXPECT_EQ(read.values[5], 0);  // beyond the handle's lines
  gpio_v2_line_values v2{};
  EXPECT_EQ(chip_.requestIoctl(out.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v2), -EINVAL);

  gpiohandle_request in{};
  in.lineoffsets[0] = 9;
  in.lines = 1;
  in.flags = GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW;
  ASSERT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_LINEHANDLE_IOCTL, &in), 0);
  host_.misoLevel = false;
  ASSERT_EQ(chip_.requestIoctl(in.fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &read), 0);
  EXPECT_EQ(read.values[0], 1);
  EXPECT_EQ(chip_.requestIoctl(in.fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data), -EPERM);
  EXPECT_STREQ(info(9).consumer, "?");  // no consumer given

  gpiohandle_config turn{};
  turn.flags = GPIOHANDLE_REQUEST_OUTPUT;
  turn.default_values[0] = 1;
  ASSERT_EQ(chip_.requestIoctl(in.fd, GPIOHANDLE_SET_CONFIG_IOCTL, &turn), 0);
  ASSERT_EQ(chip_.requestIoctl(in.fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &read), 0);
  EXPECT_EQ(read.values[0], 1);

  const std::vector<std::uint32_t> badFlags{
      GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT,
      GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OPEN_DRAIN,
      GPIOHANDLE_REQUEST_BIAS_PULL_UP,
      GPIOHANDLE_REQUEST_OUTPUT | GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_DISABLE,
      GPIOHANDLE_REQUEST_INPUT | (1U << 9)};
  for (const std::uint32_t flags : badFlags) {
    gpiohandle_request bad{};
    bad.lineoffsets[0] = 3;
    bad.lines = 1;
    bad.flags = flags;
    EXPECT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_LINEHANDLE_IOCTL, &bad), -EINVAL) << flags;
  }
  gpiohandle_request none{};
  EXPECT_EQ(chip_.chipIoctl(kChipFd, GPIO_GET_LINEHANDLE_IOCTL, &none), -EINVAL);
}

TEST_F(GpioChipTest, RunningOutOfRequestSlotsFailsCleanly) {
  std::uint32_t line = 0;
  int result = 0;
  for (; line < kGpioLineCount && result >= 0; ++line) result = request(v2Request({line}, 0));
  EXPECT_EQ(result, -EMFILE);
  EXPECT_EQ(line, emulator::kGpioMaxRequests + 1);
  EXPECT_EQ(host_.owner[line - 1], -1);  // nothing taken for the refused one
}

class GpioChipWithoutLed : public GpioChipTest {
 protected:
  GpioChipWithoutLed() : GpioChipTest(emulator::GpioChipWiring{3, 4, 5, 6, emulator::kGpioNoLine}) {}
};

TEST_F(GpioChipWithoutLed, ResetHeldLightsTheLed) {
  const int fd = request(v2Request({6}, GPIO_V2_LINE_FLAG_OUTPUT));
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(host_.changes.back().reset);
  EXPECT_TRUE(host_.changes.back().led);
  ASSERT_EQ(setValues(fd, 1, 1), 0);
  EXPECT_FALSE(host_.changes.back().led);
  EXPECT_EQ(info(24).name, std::string("GPIO24"));
  EXPECT_EQ(info(6).name, std::string("RESET"));
}

// The chip model behind the wires, in virtual time.
class ModelHost final : public emulator::GpioHost {
 public:
  int openRequest() override { return nextFd++; }
  void discardRequest(int) override {}
  bool claim(int, std::uint32_t) override { return true; }
  bool held(int, std::uint32_t) override { return false; }
  void pinsChanged(const GpioOutputLevels& p) override {
    model.writePins(emulator::WireLevels{p.mosi, p.sck, !p.reset, p.led}, now);
  }
  bool miso() override { return model.miso(); }

  int nextFd = 100;
  std::uint64_t now = 0;
  emulator::EmulationState state =
      emulator::makeEmulationState(emulator::ChipType::at90s1200, emulator::Profile::volts5);
  emulator::ChipMemory memory{};
  emulator::Emulation model{state, memory};
};

TEST(GpioChipOnTheModel, ReadsTheSignatureAndTimesTheLedByItsOwnLine) {
  ModelHost host;
  std::vector<emulator::TraceEvent> events;
  host.model.setTrace(
      [](void* context, const emulator::TraceEvent& e) {
        static_cast<std::vector<emulator::TraceEvent>*>(context)->push_back(e);
      },
      &events);
  auto state = emulator::makeGpioChipState({});
  emulator::GpioRequests requests;
  emulator::GpioChip chip(state, requests, host);

  gpio_v2_line_request out{};
  const std::array<std::uint32_t, 4> wires{10, 11, 25, 24};  // MOSI SCK RESET LED: bits 0-3
  for (std::size_t i = 0; i < wires.size(); ++i) out.offsets[i] = wires[i];
  out.num_lines = 4;
  out.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  out.config.num_attrs = 1;
  out.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  out.config.attrs[0].attr.values = 0b0100;
  out.config.attrs[0].mask = 0b1111;
  ASSERT_EQ(chip.chipIoctl(kChipFd, GPIO_V2_GET_LINE_IOCTL, &out), 0);
  gpio_v2_line_request in{};
  in.offsets[0] = 9;
  in.num_lines = 1;
  in.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  ASSERT_EQ(chip.chipIoctl(kChipFd, GPIO_V2_GET_LINE_IOCTL, &in), 0);

  std::uint64_t lines = 0b0100;
  const auto set = [&](std::uint64_t bits, std::uint64_t ns) {
    lines = bits;
    gpio_v2_line_values v{bits, 0b1111};
    ASSERT_EQ(chip.requestIoctl(out.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &v), 0);
    host.now += ns;
  };
  const auto miso = [&] {
    gpio_v2_line_values v{0, 1};
    EXPECT_EQ(chip.requestIoctl(in.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, &v), 0);
    return v.bits != 0;
  };
  const auto transfer = [&](std::uint8_t byte) {
    std::uint8_t answer = 0;
    for (int bit = 7; bit >= 0; --bit) {
      const std::uint64_t mosi = (static_cast<unsigned>(byte) >> bit) & 1U;
      set((lines & ~std::uint64_t{0b11}) | mosi, 10'000);
      set(lines | 0b10, 10'000);
      answer = static_cast<std::uint8_t>(answer << 1 | (miso() ? 1 : 0));
    }
    set(lines & ~std::uint64_t{0b10}, 10'000);
    return answer;
  };
  const auto instruction = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    transfer(a);
    transfer(b);
    transfer(c);
    return transfer(0);
  };

  set(0b0000, 21'000'000);  // RESET held for 21 ms, LED off
  EXPECT_EQ(instruction(0xAC, 0x53, 0), 0x00);
  set(lines | 0b1000, 500'000'000);  // LED on for 0.5 s
  set(lines & ~std::uint64_t{0b1000}, 1'000);
  std::array<std::uint8_t, 3> signature{};
  for (std::uint8_t i = 0; i < 3; ++i) signature[i] = instruction(0x30, 0, i);
  EXPECT_EQ(signature, (std::array<std::uint8_t, 3>{0x1E, 0x90, 0x01}));
  set(0b0100, 1'000);  // RESET released

  const emulator::Report report = emulator::makeReport(host.state, host.now);
  EXPECT_EQ(report.programmingEnables, 1U);
  EXPECT_EQ(report.signatureReads, 3U);
  EXPECT_EQ(report.breachCount, 0U);
  EXPECT_EQ(report.ledOnNanoseconds, 500'000'000U);  // not the whole time RESET was held
  EXPECT_FALSE(report.resetHeld);
  EXPECT_FALSE(report.ledOn);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const emulator::TraceEvent& e) { return e.led == 1 && (e.data & 0x10) != 0; }));
  EXPECT_EQ(events.back().led, 0);
  EXPECT_EQ(events.back().data & 0x10, 0);
}

TEST(GpioChipWiring, FiveDistinctLinesOfTheChip) {
  using W = emulator::GpioChipWiring;
  EXPECT_TRUE(emulator::validGpioChipWiring(W{}));
  EXPECT_TRUE(emulator::validGpioChipWiring(W{0, 1, 2, 53, emulator::kGpioNoLine}));
  EXPECT_FALSE(emulator::validGpioChipWiring(W{10, 10, 9, 25, 24}));
  EXPECT_FALSE(emulator::validGpioChipWiring(W{10, 11, 9, 25, 25}));
  EXPECT_FALSE(emulator::validGpioChipWiring(W{10, 11, 54, 25, 24}));
  EXPECT_FALSE(emulator::validGpioChipWiring(W{10, 11, 9, emulator::kGpioNoLine, 24}));
}

}  // namespace
