// SPDX-License-Identifier: MIT
// Whole runs of both programs through the real ppdev and GPIO backends, on
// fake devices wired to an emulated chip, recorded at the system calls: every
// data write, status read and line set or get, every other device call, and
// the waits between them. Each run's trace is compared with its fixture in
// tests/traces/fixtures/ line by line (a GPIO run less the fixture's
// repeated line sets, below); the fixtures were recorded before the adapter
// code took its present shape and guard that it moves the same signals at
// the same moments. KORNWICK_RECORD_TRACES=1 rewrites them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "emulator/target/target.h"
#include "platform/adapters/gpio_port.h"
#include "platform/adapters/parallel_pins.h"
#include "platform/adapters/ppdev_port.h"
#include "programmer/kornwick.h"
#include "setup/quorvale.h"
#include "tests/support/fake_gpio_chip.h"
#include "tests/support/harness.h"
#include "tests/support/intel_hex.h"
#include "tests/support/settings_file.h"

namespace {

// The trace lines, also written to a descriptor as they come when one is
// given (a run that a signal ends leaves its lines behind).
struct TraceLog {
  std::vector<std::string> lines;
  int fd = -1;
  void add(std::string line) {
    if (fd >= 0) {
      const std::string out = line + "\n";
      [[maybe_unused]] const ssize_t n = ::write(fd, out.data(), out.size());
    }
    lines.push_back(std::move(line));
  }
};

class TracingClock final : public platform::Clock {
 public:
  TracingClock(TraceLog& log, platform::Clock& inner) : log_(log), inner_(inner) {}
  void wait(std::uint64_t iterations) override {
    log_.add("d" + std::to_string(iterations));
    inner_.wait(iterations);
  }

 private:
  TraceLog& log_;
  platform::Clock& inner_;
};

std::string hex(std::uint64_t value) { return common::formatText("%llx", static_cast<unsigned long long>(value)); }

// Logs every device call with what it carries and forwards it. After
// `raiseAfterWrites` data writes (PPWDATA or a line set) it raises SIGTERM.
class TracingCalls final : public platform::DeviceCalls {
 public:
  TracingCalls(TraceLog& log, platform::DeviceCalls& inner) : log_(log), inner_(inner) {}
  int raiseAfterWrites = -1;

  int open(const char* path, int flags) override {
    const int fd = inner_.open(path, flags);
    log_.add(std::string("open ") + path + " -> " + std::to_string(fd));
    return fd;
  }
  long read(int fd, void* buffer, unsigned long size) override {
    const long n = inner_.read(fd, buffer, size);
    std::string text = n > 0 ? std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(n)) : "";
    for (char& c : text) c = c == '\n' ? '|' : c;
    log_.add("read " + std::to_string(fd) + " -> " + std::to_string(n) + " " + text);
    return n;
  }
  int flock(int fd, int operation) override {
    const int r = inner_.flock(fd, operation);
    log_.add("flock " + std::to_string(fd) + " " + std::to_string(operation) + " -> " + std::to_string(r));
    return r;
  }
  int close(int fd) override {
    log_.add("close " + std::to_string(fd));
    return inner_.close(fd);
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    const int r = inner_.ioctl(fd, request, argument);
    log_.add(describe(fd, request, argument, r));
    if ((request == PPWDATA || request == GPIO_V2_LINE_SET_VALUES_IOCTL) && raiseAfterWrites >= 0 &&
        ++writes_ == raiseAfterWrites) {
      std::raise(SIGTERM);
    }
    return r;
  }

 private:
  static std::string describe(int fd, unsigned long request, void* argument, int r) {
    const std::string tail = r == 0 ? "" : " -> " + std::to_string(r);
    switch (request) {
      case PPWDATA: return "w" + hex(*static_cast<unsigned char*>(argument)) + tail;
      case PPRSTATUS: return "r" + hex(*static_cast<unsigned char*>(argument)) + tail;
      case GPIO_V2_LINE_SET_VALUES_IOCTL: {
        const auto& v = *static_cast<gpio_v2_line_values*>(argument);
        return "s" + hex(v.bits) + "/" + hex(v.mask) + tail;
      }
      case GPIO_V2_LINE_GET_VALUES_IOCTL: {
        const auto& v = *static_cast<gpio_v2_line_values*>(argument);
        return "g" + hex(v.bits) + "/" + hex(v.mask) + tail;
      }
      case GPIO_V2_GET_LINE_IOCTL: {
        const auto& q = *static_cast<gpio_v2_line_request*>(argument);
        std::string text = "GET_LINE " + std::string(q.consumer) + " flags=" + hex(q.config.flags);
        for (std::uint32_t i = 0; i < q.num_lines; ++i) text += " " + std::to_string(q.offsets[i]);
        for (std::uint32_t a = 0; a < q.config.num_attrs; ++a) {
          const auto& at = q.config.attrs[a];
          text += " attr" + std::to_string(at.attr.id) + "=" +
                  hex(at.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS ? at.attr.flags : at.attr.values) +
                  "/" + hex(at.mask);
        }
        return text + " fd=" + std::to_string(q.fd) + tail;
      }
      case GPIO_GET_CHIPINFO_IOCTL: return "CHIPINFO " + std::to_string(fd) + tail;
      case GPIO_V2_GET_LINEINFO_IOCTL:
        return "LINEINFO " + std::to_string(static_cast<gpio_v2_line_info*>(argument)->offset) + tail;
      case PPCLAIM: return "PPCLAIM " + std::to_string(fd) + tail;
      case PPEXCL: return "PPEXCL " + std::to_string(fd) + tail;
      case PPRELEASE: return "PPRELEASE " + std::to_string(fd) + tail;
      case PPDATADIR: return "PPDATADIR " + std::to_string(*static_cast<int*>(argument)) + tail;
      default: return "ioctl " + hex(request) + tail;
    }
  }

  TraceLog& log_;
  platform::DeviceCalls& inner_;
  int writes_ = 0;
};

// Three parallel ports, at 0378, 0278 and 0040; the chip's adapter is on the
// one at the target's address, the others reach nothing.
class PpdevBench final : public platform::DeviceCalls {
 public:
  PpdevBench(emulator::Target& target, std::uint16_t chipAddress)
      : chipAddress_(chipAddress), adapter_(target.ports().open(chipAddress).port) {}

  int open(const char* path, int) override {
    const std::string p = path;
    for (int n = 0; n < 3; ++n) {
      if (p == "/proc/sys/dev/parport/parport" + std::to_string(n) + "/base-addr") {
        reading_ = n;
        return kFileFd;
      }
      if (p == "/dev/parport" + std::to_string(n)) return kFirstDeviceFd + n;
    }
    errno = ENOENT;
    return -1;
  }
  long read(int fd, void* buffer, unsigned long size) override {
    if (fd != kFileFd) return -1;
    const std::string text = std::to_string(kBases[reading_]) + "\t0\n";
    const std::size_t n = std::min<std::size_t>(size, text.size());
    std::memcpy(buffer, text.data(), n);
    return static_cast<long>(n);
  }
  int flock(int, int) override { return 0; }
  int close(int) override { return 0; }
  int ioctl(int fd, unsigned long request, void* argument) override {
    const int port = fd - kFirstDeviceFd;
    const bool chip = port >= 0 && port < 3 && kBases[port] == chipAddress_;
    if (request == PPWDATA && chip) {
      adapter_->write(chipAddress_, *static_cast<unsigned char*>(argument));
    }
    if (request == PPRSTATUS) {
      const auto status = static_cast<std::uint16_t>(chipAddress_ == 0x0040 ? 0x0042 : chipAddress_ + 1);
      *static_cast<unsigned char*>(argument) = chip ? adapter_->read(status) : std::uint8_t{0xFF};
    }
    return 0;
  }

 private:
  static constexpr int kFileFd = 20;
  static constexpr int kFirstDeviceFd = 30;
  static constexpr std::uint16_t kBases[3] = {0x0378, 0x0278, 0x0040};
  std::uint16_t chipAddress_;
  std::unique_ptr<platform::IoPort> adapter_;
  int reading_ = 0;
};

// A 54-line GPIO chip with the Raspberry Pi header wiring of the README:
// the lines' levels become the adapter's data register, MISO reads back.
struct GpioBench {
  GpioBench(emulator::Target& target, std::uint16_t chipAddress)
      : address(chipAddress), adapter(target.ports().open(chipAddress).port) {
    chip.afterSet = [this] {
      const bool resetLow = !chip.levels.at(25);
      const auto image = static_cast<std::uint8_t>(0x24 | (chip.levels.at(10) ? 0x01 : 0) |
                                                   (chip.levels.at(11) ? 0x02 : 0) |
                                                   (resetLow ? 0x10 : 0));
      adapter->write(address, image);
    };
    chip.inputLevel = [this](std::uint32_t offset) {
      const bool pc98 = address == 0x0040;
      const auto status = static_cast<std::uint16_t>(pc98 ? 0x0042 : address + 1);
      const bool notMiso = (adapter->read(status) & (pc98 ? 0x04 : 0x80)) != 0;
      return offset == 9 && !notMiso;
    };
  }
  std::uint16_t address;
  std::unique_ptr<platform::IoPort> adapter;
  testsupport::FakeGpioChip chip;
};

platform::GpioWiring piWiring() {
  return {"/dev/gpiochip0", {10, false}, {11, false}, {9, false}, {25, false},
          platform::GpioLine{24, false}};
}

enum class Adapter : std::uint8_t { parport, gpio };
enum class Program : std::uint8_t { kornwick, quorvale };

// Two program words and two EEPROM bytes: enough to show every instruction.
const std::vector<std::uint8_t> kFlash = {0x0E, 0x94, 0x5A, 0xC3};
const std::vector<std::uint8_t> kEeprom = {0xA5, 0x3C};

struct TraceCase {
  std::string name;
  Program program;
  std::vector<std::string> arguments;
  std::string keyboard;
  std::uint16_t settingsAddress = 0x0378;
  bool presetFlash = false;  // the chip already holds kFlash
  int raiseAfterWrites = -1;
};

struct Recorded {
  std::vector<std::string> lines;
  int status = 0;
};

Recorded record(const TraceCase& c, emulator::ChipType chipType, Adapter adapter, int logFd = -1) {
  TraceLog log;
  log.fd = logFd;
  emulator::Target target({.chip = chipType, .dataAddress = c.settingsAddress});
  if (c.presetFlash) std::copy(kFlash.begin(), kFlash.end(), target.memory().flash.begin());
  TracingClock clock(log, target.clock());

  std::unique_ptr<PpdevBench> ppdev;
  std::unique_ptr<GpioBench> gpio;
  platform::DeviceCalls* device = nullptr;
  if (adapter == Adapter::parport) {
    ppdev = std::make_unique<PpdevBench>(target, c.settingsAddress);
    device = ppdev.get();
  } else {
    gpio = std::make_unique<GpioBench>(target, c.settingsAddress);
    device = &gpio->chip;
  }
  TracingCalls calls(log, *device);
  calls.raiseAfterWrites = c.raiseAfterWrites;
  platform::PpdevPortAccess ppdevPorts(calls);
  platform::ParallelPortAdapter parallel(ppdevPorts);
  platform::GpioAdapterAccess gpioLines(piWiring(), "kornwick", calls);
  platform::AdapterAccess& adapters =
      adapter == Adapter::parport ? static_cast<platform::AdapterAccess&>(parallel) : gpioLines;

  testsupport::Machine machine(c.keyboard, adapters, &clock);
  machine.folder.write("kornwick.ini", testsupport::settingsText(200, c.settingsAddress));
  machine.folder.write("prog.hex", testsupport::hexFile(kFlash));
  machine.folder.write("data.hex", testsupport::hexFile(kEeprom));
  std::vector<std::string_view> arguments(c.arguments.begin(), c.arguments.end());
  Recorded out;
  out.status = c.program == Program::kornwick ? programmer::runKornwick(arguments, machine.system)
                                              : setup::runQuorvale(arguments, machine.system);
  log.add("exit " + std::to_string(out.status));
  std::istringstream screen(machine.screen.output());
  for (std::string line; std::getline(screen, line);) log.add("| " + line);
  out.lines = std::move(log.lines);
  return out;
}

// A run that SIGTERM ends, in a child process: the lines it logged before
// it died, and how it ended.
Recorded recordInterrupted(const TraceCase& c, emulator::ChipType chip, Adapter adapter) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    record(c, chip, adapter, pipeFds[1]);
    ::_exit(99);  // the signal should have ended the run
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Recorded out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out.lines.push_back(line);
  out.lines.push_back(WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "exit " + std::to_string(WEXITSTATUS(status)));
  return out;
}

const std::vector<TraceCase>& cases() {
  static const std::vector<TraceCase> all = {
      {"erase", Program::kornwick, {"/e"}, "1\n"},
      {"flash_write", Program::kornwick, {"prog"}, "1\n"},
      {"eeprom_write", Program::kornwick, {"/d", "data"}, "1\n"},
      {"flash_verify", Program::kornwick, {"/v", "prog"}, "", 0x0378, true},
      {"flash_mismatch", Program::kornwick, {"/v", "prog"}, ""},
      {"eeprom_verify_mismatch", Program::kornwick, {"/g", "data"}, ""},
      {"lock", Program::kornwick, {"/l"}, "2\n1\n"},
      {"signature", Program::kornwick, {"/s"}, ""},
      {"signature_0278", Program::kornwick, {"/s"}, "", 0x0278},
      {"signature_0040", Program::kornwick, {"/s"}, "", 0x0040},
      {"usage", Program::kornwick, {}, ""},
      {"led_check", Program::quorvale, {"/c"}, "1\n"},
      {"led_check_cancelled", Program::quorvale, {"/c"}, "0\n"},
      {"flash_write_interrupted", Program::kornwick, {"prog"}, "1\n", 0x0378, false, 150},
  };
  return all;
}

struct TracedRun {
  const TraceCase* c;
  emulator::ChipType chip;
  Adapter adapter;
  std::string name() const {
    return c->name + (chip == emulator::ChipType::at90s1200 ? "_1200" : "_2313") +
           (adapter == Adapter::gpio ? "_gpio" : "_parport");
  }
};

std::vector<TracedRun> runs() {
  std::vector<TracedRun> all;
  for (const TraceCase& c : cases()) {
    for (const auto chip : {emulator::ChipType::at90s2313, emulator::ChipType::at90s1200}) {
      for (const auto adapter : {Adapter::parport, Adapter::gpio}) all.push_back({&c, chip, adapter});
    }
  }
  return all;
}

std::string fixturePath(const TracedRun& r) {
  return std::string(KORNWICK_TRACE_FIXTURES) + "/" + r.name() + ".trace";
}

class AdapterTrace : public testing::TestWithParam<TracedRun> {};

bool isLineSet(const std::string& line) { return line.starts_with("s"); }

// The GPIO fixtures were recorded while the engine made every change of the
// pins; it now leaves out a change that moves none of the lines, so a GPIO
// run is held to its fixture less each line set that repeats the set before
// it: every other call and every wait the same, in the same place.
std::vector<std::string> withoutRepeatedSets(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  const std::string* lastSet = nullptr;
  for (const std::string& line : lines) {
    if (isLineSet(line)) {
      if (lastSet != nullptr && *lastSet == line) continue;
      lastSet = &line;
    }
    kept.push_back(line);
  }
  return kept;
}

// The data write after which the fixture's run was ended, counted among the
// writes that are left.
int keptWritesUpTo(const std::vector<std::string>& fixture, int writes) {
  int seen = 0;
  int kept = 0;
  const std::string* lastSet = nullptr;
  for (const std::string& line : fixture) {
    if (!isLineSet(line)) continue;
    if (lastSet == nullptr || *lastSet != line) ++kept;
    lastSet = &line;
    if (++seen == writes) break;
  }
  return kept;
}

TEST_P(AdapterTrace, MatchesTheRecordedTrace) {
  const TracedRun& r = GetParam();
  const bool recording = std::getenv("KORNWICK_RECORD_TRACES") != nullptr;
  std::vector<std::string> want;
  if (!recording) {
    std::ifstream in(fixturePath(r), std::ios::binary);
    ASSERT_TRUE(in) << "no fixture " << fixturePath(r);
    for (std::string line; std::getline(in, line);) want.push_back(line);
  }
  TraceCase c = *r.c;
  if (r.adapter == Adapter::gpio && !recording) {
    if (c.raiseAfterWrites >= 0) c.raiseAfterWrites = keptWritesUpTo(want, c.raiseAfterWrites);
    want = withoutRepeatedSets(want);
  }
  const Recorded got = c.raiseAfterWrites >= 0 ? recordInterrupted(c, r.chip, r.adapter)
                                               : record(c, r.chip, r.adapter);
  if (recording) {
    std::ofstream out(fixturePath(r), std::ios::binary | std::ios::trunc);
    for (const std::string& line : got.lines) out << line << '\n';
    GTEST_SKIP() << "recorded " << fixturePath(r);
  }
  std::size_t i = 0;
  while (i < want.size() && i < got.lines.size() && want[i] == got.lines[i]) ++i;
  ASSERT_TRUE(i == want.size() && i == got.lines.size())
      << r.name() << ": first difference at line " << i + 1 << ": fixture \""
      << (i < want.size() ? want[i] : "(end)") << "\", now \""
      << (i < got.lines.size() ? got.lines[i] : "(end)") << "\"";
}

INSTANTIATE_TEST_SUITE_P(Runs, AdapterTrace, testing::ValuesIn(runs()),
                         [](const testing::TestParamInfo<TracedRun>& p) { return p.param.name(); });

}  // namespace
