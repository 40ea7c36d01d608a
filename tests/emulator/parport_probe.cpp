// SPDX-License-Identifier: MIT
// A small ppdev program for the front's tests: it finds /dev/parport0 with
// plain open/read calls, takes it with flock and the ppdev ioctls, and talks
// to the chip by bit-banging the data and status registers in real time.
//
//   parport_probe ports                     what the parport entries show
//   parport_probe signature                 prints the three signature bytes
//   parport_probe write-eeprom A V [hang]   writes V at A; with "hang" prints
//                                           "written PID" and waits to be killed
//   parport_probe read-eeprom A             prints the byte at A
//   parport_probe read-flash W              prints the low and high byte of word W
//   parport_probe lock B                    writes the lock bits byte B
//   parport_probe hold                      RESET held, LED on, prints "held PID",
//                                           waits; SIGTERM releases like the programs
//   parport_probe try-lock                  prints "locked" or "busy"
//   parport_probe storm                     toggles SCK without pause until a
//                                           SIGALRM 2 ms later releases the port
//   parport_probe pulse-storm               toggles SCK for 300 ms while a timer's
//                                           handler pulses D5 every 50 us; prints
//                                           "pulses N"
//
// MISO is read from status bit 7, or bit 2 where the base-addr entry shows
// the PC-98 port at 0x0040.

#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>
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

int portFd = -1;
std::uint8_t lines = 0;
unsigned char misoMask = 0x80;

using probe::nowNs;
using probe::waitMs;
using probe::waitNs;

void set(std::uint8_t value) {
  lines = value;
  if (ioctl(portFd, PPWDATA, &lines) != 0) std::perror("PPWDATA");
}

bool miso() {
  unsigned char status = 0;
  if (ioctl(portFd, PPRSTATUS, &status) != 0) std::perror("PPRSTATUS");
  return (status & misoMask) == 0;
}

std::uint8_t transfer(std::uint8_t out) {
  std::uint8_t in = 0;
  for (int bit = 7; bit >= 0; --bit) {
    set(static_cast<std::uint8_t>(((out >> bit) & 1) != 0 ? (lines | 0x01) : (lines & 0xFE)));
    waitNs(5'000);
    set(static_cast<std::uint8_t>(lines | 0x02));
    waitNs(5'000);
    in = static_cast<std::uint8_t>((in << 1) | (miso() ? 1 : 0));
    set(static_cast<std::uint8_t>(lines & 0xFD));
  }
  return in;
}

std::uint8_t instruction(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  transfer(a);
  transfer(b);
  transfer(c);
  return transfer(d);
}

std::string readBaseAddr(int n) {
  const std::string path = "/proc/sys/dev/parport/parport" + std::to_string(n) + "/base-addr";
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno == ENOENT ? "absent" : std::strerror(errno);
  char text[64] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got < 0) return std::strerror(errno);
  std::string s(text, static_cast<std::size_t>(got));
  for (char& ch : s) {
    if (ch == '\t') ch = 'T';
    if (ch == '\n') ch = 'N';
  }
  return s;
}

int openPort() {
  const int fd = open("/dev/parport0", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror("/dev/parport0");
    std::exit(3);
  }
  return fd;
}

void takePort() {
  const std::string base = readBaseAddr(0);
  if (base == "64T0N") misoMask = 0x04;
  portFd = openPort();
  if (flock(portFd, LOCK_EX | LOCK_NB) != 0) {
    std::puts("busy");
    std::exit(4);
  }
  ioctl(portFd, PPEXCL);
  if (ioctl(portFd, PPCLAIM) != 0) {
    std::perror("PPCLAIM");
    std::exit(3);
  }
  int forward = 0;
  ioctl(portFd, PPDATADIR, &forward);
}

// RESET and SCK low, 25 ms for the chip, then Programming Enable.
bool enterProgramming() {
  set(0x24);
  waitMs(1);
  set(0x10);
  waitMs(25);
  transfer(0xAC);
  transfer(0x53);
  const std::uint8_t echo = transfer(0x00);
  transfer(0x00);
  return echo == 0x53;
}

void leave() {
  set(0x24);
  ioctl(portFd, PPRELEASE);
  close(portFd);
}

extern "C" void releaseOnSignal(int signalNumber) {
  unsigned char idle = 0x24;
  ioctl(portFd, PPWDATA, &idle);
  ioctl(portFd, PPRELEASE);
  close(portFd);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

volatile sig_atomic_t pulses = 0;

// A handler that writes the port and returns, in the middle of the loop's
// own port writes.
extern "C" void pulseD5(int) {
  unsigned char value = static_cast<unsigned char>(lines | 0x20);
  ioctl(portFd, PPWDATA, &value);
  value = lines;
  ioctl(portFd, PPWDATA, &value);
  pulses = pulses + 1;
}

std::uint8_t number(const char* text) {
  return static_cast<std::uint8_t>(std::strtoul(text, nullptr, 0));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // A probe that waits to be killed ends by itself should a test fail first.
  alarm(30);
  if (command == "ports") {
    std::printf("parport0: %s\n", readBaseAddr(0).c_str());
    std::printf("parport1: %s\n", readBaseAddr(1).c_str());
    const int fd = open("/dev/parport1", O_RDWR);
    std::printf("/dev/parport1: %s\n", fd < 0 && errno == ENOENT ? "absent" : "present");
    return 0;
  }
  if (command == "try-lock") {
    const int fd = openPort();
    std::puts(flock(fd, LOCK_EX | LOCK_NB) == 0 ? "locked" : (errno == EWOULDBLOCK ? "busy" : "error"));
    close(fd);
    return 0;
  }
  takePort();
  if (command == "hold") {
    signal(SIGTERM, releaseOnSignal);
    set(0x10);
    std::printf("held %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    for (;;) pause();
  }
  if (command == "storm") {
    // The handler's idle write lands inside the front's own data write.
    signal(SIGALRM, releaseOnSignal);
    itimerval timer{};
    timer.it_value.tv_usec = 2000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    for (;;) {
      set(0x12);
      set(0x10);
    }
  }
  if (command == "pulse-storm") {
    struct sigaction action {};
    action.sa_handler = pulseD5;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_interval.tv_usec = 50;
    timer.it_value.tv_usec = 50;
    setitimer(ITIMER_REAL, &timer, nullptr);
    const std::uint64_t end = nowNs() + 300'000'000ULL;
    while (nowNs() < end) {
      set(0x12);
      set(0x10);
    }
    timer = itimerval{};
    setitimer(ITIMER_REAL, &timer, nullptr);
    leave();
    std::printf("pulses %d\n", static_cast<int>(pulses));
    return 0;
  }
  if (!enterProgramming()) {
    std::puts("no echo");
    leave();
    return 5;
  }
  if (command == "signature") {
    for (std::uint8_t i = 0; i < 3; ++i) std::printf("%02x%s", instruction(0x30, 0x00, i, 0x00), i < 2 ? " " : "\n");
  } else if (command == "read-eeprom" && argc > 2) {
    std::printf("%02x\n", instruction(0xA0, 0x00, number(argv[2]), 0x00));
  } else if (command == "read-flash" && argc > 2) {
    const auto word = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0));
    const auto high = static_cast<std::uint8_t>(word >> 8);
    const auto low = static_cast<std::uint8_t>(word & 0xFF);
    const std::uint8_t first = instruction(0x20, high, low, 0x00);
    std::printf("%02x %02x\n", first, instruction(0x28, high, low, 0x00));
  } else if (command == "lock" && argc > 2) {
    instruction(0xAC, number(argv[2]), 0x00, 0x00);
    std::puts("ok");
  } else if (command == "write-eeprom" && argc > 3) {
    instruction(0xC0, 0x00, number(argv[2]), number(argv[3]));
    waitMs(12);
    if (argc > 4) {
      std::printf("written %d\n", static_cast<int>(getpid()));
      std::fflush(stdout);
      for (;;) pause();
    }
    // Flushed while the port is open, as a program's messages are: the C
    // library's own write reaches whatever descriptor 1 is.
    std::puts("ok");
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "unknown command\n");
    leave();
    return 2;
  }
  leave();
  return 0;
}
