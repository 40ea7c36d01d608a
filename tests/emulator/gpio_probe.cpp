// SPDX-License-Identifier: MIT
// A small GPIO program for the front's tests, written from <linux/gpio.h>
// alone: it finds /dev/gpiochip0 as libgpiod does (a character device whose
// numbers its sysfs entry repeats), requests the adapter's lines on the
// default wiring and talks to the chip by bit-banging them in real time.
//
//   gpio_probe chip               what the chip, its device and sysfs entry show
//   gpio_probe signature [v1]     prints the three signature bytes, through the
//                                 v2 calls (one request, MISO an input by
//                                 attribute) or the v1 calls (two line handles)
//   gpio_probe hold               RESET held, LED on, prints "held PID", waits;
//                                 SIGTERM sets the lines idle and ends
//   gpio_probe try                prints "busy" or "free" for a request of the
//                                 adapter's lines that leaves them as they are

#include <fcntl.h>
#include <linux/gpio.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/emulator/probe_waits.h"

namespace {

// The wiring the emulator's --adapter gpio uses by default.
constexpr std::uint32_t kMosi = 10;
constexpr std::uint32_t kSck = 11;
constexpr std::uint32_t kMiso = 9;
constexpr std::uint32_t kReset = 25;
constexpr std::uint32_t kLed = 24;

// Output bits in the v2 request: MOSI, SCK, RESET, LED; MISO is bit 4.
constexpr std::uint64_t kMosiBit = 1;
constexpr std::uint64_t kSckBit = 2;
constexpr std::uint64_t kResetBit = 4;
constexpr std::uint64_t kLedBit = 8;
constexpr std::uint64_t kOutputs = 0xF;
constexpr std::uint64_t kIdle = kResetBit;  // RESET high, LED off

struct Lines {
  bool v1 = false;
  int out = -1;  // v2: every line; v1: the outputs
  int in = -1;   // v1: MISO
  std::uint64_t levels = kIdle;
};

Lines lines;

using probe::waitMs;
using probe::waitNs;

void fail(const char* what) {
  std::printf("%s: %s\n", what, std::strerror(errno));
  std::exit(3);
}

void set(std::uint64_t levels) {
  lines.levels = levels;
  if (lines.v1) {
    gpiohandle_data data{};
    for (int i = 0; i < 4; ++i) data.values[i] = static_cast<std::uint8_t>((levels >> i) & 1);
    if (ioctl(lines.out, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &data) != 0) fail("GPIOHANDLE_SET_LINE_VALUES_IOCTL");
    return;
  }
  gpio_v2_line_values values{levels, kOutputs};
  if (ioctl(lines.out, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) != 0) fail("GPIO_V2_LINE_SET_VALUES_IOCTL");
}

bool miso() {
  if (lines.v1) {
    gpiohandle_data data{};
    if (ioctl(lines.in, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data) != 0) fail("GPIOHANDLE_GET_LINE_VALUES_IOCTL");
    return data.values[0] != 0;
  }
  gpio_v2_line_values values{0, 0x10};
  if (ioctl(lines.out, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) fail("GPIO_V2_LINE_GET_VALUES_IOCTL");
  return (values.bits & 0x10) != 0;
}

std::uint8_t transfer(std::uint8_t out) {
  std::uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    set(((out >> bit) & 1) != 0 ? (lines.levels | kMosiBit) : (lines.levels & ~kMosiBit));
    waitNs(5'000);
    set(lines.levels | kSckBit);
    waitNs(5'000);
    in = static_cast<std::uint8_t>((in << 1) | (miso() ? 1 : 0));
    set(lines.levels & ~kSckBit);
  }
  return in;
}

int openChip() {
  const int fd = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
  if (fd < 0) fail("/dev/gpiochip0");
  return fd;
}

// One v2 request: four outputs starting idle, MISO an input by attribute;
// or with `asIs` every line as it is, changing nothing.
int requestV2(int chip, const char* consumer, bool asIs = false) {
  gpio_v2_line_request r{};
  const std::uint32_t offsets[] = {kMosi, kSck, kReset, kLed, kMiso};
  for (std::size_t i = 0; i < 5; ++i) r.offsets[i] = offsets[i];
  r.num_lines = 5;
  std::strncpy(r.consumer, consumer, sizeof r.consumer - 1);
  r.config.flags = asIs ? 0 : GPIO_V2_LINE_FLAG_OUTPUT;
  r.config.num_attrs = asIs ? 0 : 2;
  r.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
  r.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_INPUT;
  r.config.attrs[0].mask = 0x10;
  r.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  r.config.attrs[1].attr.values = kIdle;
  r.config.attrs[1].mask = kOutputs;
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &r) != 0) return -1;
  return r.fd;
}

void takeLines(bool v1) {
  const int chip = openChip();
  lines.v1 = v1;
  if (!v1) {
    lines.out = requestV2(chip, "gpio_probe");
    if (lines.out < 0) fail("GPIO_V2_GET_LINE_IOCTL");
  } else {
    gpiohandle_request out{};
    const std::uint32_t offsets[] = {kMosi, kSck, kReset, kLed};
    for (std::size_t i = 0; i < 4; ++i) out.lineoffsets[i] = offsets[i];
    out.lines = 4;
    out.flags = GPIOHANDLE_REQUEST_OUTPUT;
    out.default_values[2] = 1;
    std::strcpy(out.consumer_label, "gpio_probe");
    if (ioctl(chip, GPIO_GET_LINEHANDLE_IOCTL, &out) != 0) fail("GPIO_GET_LINEHANDLE_IOCTL");
    gpiohandle_request in{};
    in.lineoffsets[0] = kMiso;
    in.lines = 1;
    in.flags = GPIOHANDLE_REQUEST_INPUT;
    if (ioctl(chip, GPIO_GET_LINEHANDLE_IOCTL, &in) != 0) fail("GPIO_GET_LINEHANDLE_IOCTL");
    lines.out = out.fd;
    lines.in = in.fd;
  }
  close(chip);  // the requests stay
}

extern "C" void idleOnSignal(int signalNumber) {
  gpio_v2_line_values values{kIdle, kOutputs};
  ioctl(lines.out, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
  close(lines.out);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

int showChip() {
  struct stat device {};
  if (lstat("/dev/gpiochip0", &device) != 0) fail("lstat /dev/gpiochip0");
  const std::string numbers = std::to_string(major(device.st_rdev)) + ":" + std::to_string(minor(device.st_rdev));
  char sysfs[32] = {};
  const int entry = open("/sys/bus/gpio/devices/gpiochip0/dev", O_RDONLY);
  if (entry < 0 || read(entry, sysfs, sizeof sysfs - 1) < 0) fail("/sys/bus/gpio/devices/gpiochip0/dev");
  close(entry);
  const int chip = openChip();
  gpiochip_info info{};
  if (ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) fail("GPIO_GET_CHIPINFO_IOCTL");
  std::printf("%s: %u lines, %s %s, sysfs %s", info.name, info.lines,
              S_ISCHR(device.st_mode) ? "character device" : "not a character device", numbers.c_str(), sysfs);
  std::printf("gpiochip1: %s\n", open("/dev/gpiochip1", O_RDWR) < 0 && errno == ENOENT ? "absent" : "present");
  std::printf("parport0: %s\n", open("/dev/parport0", O_RDWR) < 0 && errno == ENOENT ? "absent" : "present");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::string option = argc > 2 ? argv[2] : "";
  alarm(30);  // a probe that waits to be killed ends by itself should a test fail first
  if (command == "chip") return showChip();
  if (command == "try") {
    const int held = requestV2(openChip(), "gpio_probe", true);
    std::puts(held >= 0 ? "free" : (errno == EBUSY ? "busy" : std::strerror(errno)));
    return 0;
  }
  takeLines(option == "v1");
  if (command == "hold") {
    signal(SIGTERM, idleOnSignal);
    set(kLedBit);  // RESET held, LED on
    std::printf("held %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    for (;;) pause();
  }
  if (command != "signature") {
    std::puts("usage: gpio_probe chip|signature [v1]|hold|try");
    return 2;
  }
  // RESET and SCK low, 25 ms for the chip, then Programming Enable.
  set(0);
  waitMs(25);
  transfer(0xAC);
  transfer(0x53);
  const std::uint8_t echo = transfer(0x00);
  transfer(0x00);
  if (echo != 0x53) {
    std::printf("no enable echo (0x%02X)\n", echo);
    return 1;
  }
  for (std::uint8_t i = 0; i < 3; ++i) {
    transfer(0x30);
    transfer(0x00);
    transfer(i);
    std::printf("%s%02X", i == 0 ? "" : " ", transfer(0x00));
  }
  std::printf("\n");
  set(kIdle);
  return 0;
}
