// SPDX-License-Identifier: MIT
// Figures of the timing and the emulator, printed as one table:
//  - every delay unit on the monotonic clock, idle and with every core busy:
//    measured length over nominal length (minimum, median, maximum);
//  - the emulator's port accesses per second, in-process;
//  - a 2 KB flash write and verify against the in-process emulator in
//    virtual time (wall time of the emulation), and in-process in real time
//    with no chip (what the program adds to its waits);
//  - the same write and verify under the at90s-emu launcher in real time,
//    idle and loaded, on the parallel port and through the GPIO adapter:
//    wall time over the prescribed waits, CPU time over wall time, and the
//    emulator's timing breaches;
//  - the same write and verify through the emulated Arduino at 19200 and at
//    115200 baud, in-process in virtual time and under the launcher in real
//    time: against the prescribed waits plus the wire time of the bytes
//    exchanged (each 'V' is 6 bytes out and 3 back, 10 bits a byte) plus the
//    Uno's boot after the port opens; CPU time over wall time;
//  - the write and verify in-process in virtual time for T = 200 down to 60
//    under the 5 V and 3 V profiles: its time, breaches and the smallest
//    margin of each timing rule.
//
// kornwick_bench [--samples-scale X] [--emu AT90S_EMU --kornwick KORNWICK]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/delays.h"
#include "common/format.h"
#include "common/settings.h"
#include "emulator/target/target.h"
#include "platform/clock.h"
#include "programmer/kornwick.h"
#include "platform/arduino_isp_link.h"
#include "tests/support/emulated_arduino.h"
#include "tests/support/fake_tty.h"
#include "tests/support/harness.h"
#include "tests/support/intel_hex.h"
#include "tests/support/settings_file.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kTimer = 200;
constexpr std::size_t kFlashBytes = 2048;

struct Options {
  double samplesScale = 1.0;
  std::string emu;
  std::string kornwick;
};

// ---------------------------------------------------------------- output

struct Row {
  std::string what;
  std::string count;
  std::string nominal;
  std::string low;
  std::string middle;
  std::string mean;
  std::string high;
  std::string verdict;
};

void printRow(const Row& r) {
  std::printf("| %-57s | %8s | %11s | %9s | %9s | %9s | %9s | %-26s |\n", r.what.c_str(),
              r.count.c_str(), r.nominal.c_str(), r.low.c_str(), r.middle.c_str(),
              r.mean.c_str(), r.high.c_str(), r.verdict.c_str());
  std::fflush(stdout);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string microseconds(std::uint64_t ns) {
  if (ns >= 10'000'000) return fixed(static_cast<double>(ns) / 1e9, 3) + " s";
  if (ns >= 100'000) return fixed(static_cast<double>(ns) / 1e6, 2) + " ms";
  return fixed(static_cast<double>(ns) / 1e3, 2) + " us";
}

// ---------------------------------------------------------------- load

// Keeps every core busy with a spinning child process while it lives.
class CoreLoad {
 public:
  CoreLoad() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < std::max(1L, cores); ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile std::uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~CoreLoad() {
    for (const pid_t pid : children_) kill(pid, SIGKILL);
    for (const pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  CoreLoad(const CoreLoad&) = delete;
  CoreLoad& operator=(const CoreLoad&) = delete;
  std::size_t processes() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

// ---------------------------------------------------------------- delays

struct Unit {
  const char* name;
  void (common::Delays::*wait)();
  std::uint64_t iterations;
  std::size_t samples;
};

void measureDelays(const Options& options, const char* condition) {
  common::TimingCounts timing{kTimer, static_cast<std::int16_t>(kTimer / 10)};
  platform::MonotonicClock clock;
  common::Delays delays(timing, clock);
  const common::DelayIterations it = common::delayIterations(timing);
  const Unit units[] = {
      {"bitDelay", &common::Delays::bitDelay, it.bitDelay, 20000},
      {"stepDelay", &common::Delays::stepDelay, it.stepDelay, 2000},
      {"settleDelay", &common::Delays::settleDelay, it.settleDelay, 60},
  };
  for (const Unit& u : units) {
    const auto samples =
        std::max<std::size_t>(5, static_cast<std::size_t>(static_cast<double>(u.samples) *
                                                          options.samplesScale));
    const std::uint64_t nominal = u.iterations * platform::kIterationNanoseconds;
    std::vector<double> ratios;
    ratios.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      const std::uint64_t start = platform::monotonicNanoseconds();
      (delays.*u.wait)();
      const std::uint64_t end = platform::monotonicNanoseconds();
      ratios.push_back(static_cast<double>(end - start) / static_cast<double>(nominal));
    }
    std::sort(ratios.begin(), ratios.end());
    double sum = 0;
    for (const double r : ratios) sum += r;
    const bool neverShort = ratios.front() >= 1.0;
    printRow({std::string(u.name) + " ratio, " + condition, std::to_string(samples),
              microseconds(nominal), fixed(ratios.front(), 4), fixed(ratios[samples / 2], 4),
              fixed(sum / static_cast<double>(samples), 4), fixed(ratios.back(), 4),
              neverShort ? "never short" : "SHORTER THAN NOMINAL"});
  }
}

// ---------------------------------------------------------------- emulator

// Keeps a value the compiler would otherwise drop.
template <typename T>
void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

void measurePortAccesses(const Options& options) {
  emulator::Target target;
  platform::PortOpening opened = target.ports().open(0x0378);
  if (!opened.port) {
    printRow({"emulator port accesses", "-", "-", "-", "-", "-", "-", "open failed"});
    return;
  }
  platform::IoPort& port = *opened.port;
  const auto rounds =
      std::max<std::uint64_t>(1000, static_cast<std::uint64_t>(2'000'000 * options.samplesScale));
  // Serial-clocking patterns with RESET held, and a status read after each.
  const std::uint8_t patterns[] = {0x10, 0x12, 0x11, 0x13};
  const std::uint64_t start = platform::monotonicNanoseconds();
  for (std::uint64_t i = 0; i < rounds; ++i) {
    port.write(0x0378, patterns[i & 3]);
    keep(port.read(0x0379));
  }
  const std::uint64_t wall = platform::monotonicNanoseconds() - start;
  const double perSecond = static_cast<double>(2 * rounds) / (static_cast<double>(wall) / 1e9);
  printRow({"emulator port accesses per second (in-process)", std::to_string(2 * rounds), "-",
            "-", fixed(perSecond / 1e6, 2) + " M", "-", "-", "writes and status reads"});
}

// A clock that counts the prescribed waits and passes them on.
class CountingClock final : public platform::Clock {
 public:
  explicit CountingClock(platform::Clock& inner) : inner_(inner) {}
  void wait(std::uint64_t iterations) override {
    total += iterations;
    inner_.wait(iterations);
  }
  std::uint64_t total = 0;

 private:
  platform::Clock& inner_;
};

// The byte the benchmark writes at a flash address.
std::uint8_t benchByte(std::size_t address) { return static_cast<std::uint8_t>((address * 7 + 3) & 0xFFU); }

// 2048 bytes of data in records of 16, then the end-of-file record.
std::string flashHexFile() {
  std::vector<std::uint8_t> data(kFlashBytes);
  for (std::size_t address = 0; address < data.size(); ++address) data[address] = benchByte(address);
  return testsupport::hexFile(data);
}

std::string settingsFile(unsigned timer = kTimer) { return testsupport::settingsText(timer); }

struct VirtualRun {
  bool ok = false;
  std::uint64_t prescribedNanoseconds = 0;
};

// The write and verify in-process; also gives the sum of the waits the run
// prescribes, which the real-time rows compare against.
VirtualRun measureVirtualWrite() {
  emulator::Target target;
  CountingClock clock(target.clock());
  testsupport::Machine machine("1\n", &target.ports(), &clock);
  machine.folder.write("kornwick.ini", settingsFile());
  machine.folder.write("bench.hex", flashHexFile());
  const std::vector<std::string_view> arguments{"bench"};
  const std::uint64_t start = platform::monotonicNanoseconds();
  const int result = programmer::runKornwick(arguments, machine.system);
  const std::uint64_t wall = platform::monotonicNanoseconds() - start;
  const emulator::Report report = target.report();
  const bool ok = result == 0 && report.breaches.empty() && report.flashWrites == kFlashBytes &&
                  report.flashReads == kFlashBytes;
  VirtualRun run{ok, clock.total * platform::kIterationNanoseconds};
  printRow({"2 KB write+verify, in-process emulator (virtual time)", "1",
            microseconds(target.nowNanoseconds()) + " v", "-", microseconds(wall), "-", "-",
            ok ? std::to_string(machine.recorder.events.size()) + " port accesses, verified"
               : "FAILED"});
  return run;
}

// ---------------------------------------------------------------- Arduino

// What a write and verify through the Arduino should take: the waits the
// program prescribes, the bytes on the wire, the Uno's boot (bootloader and
// the sketch's setup) after the port opens.
struct ArduinoNominal {
  bool ok = false;
  std::uint64_t waits = 0;
  std::uint64_t wire = 0;
  std::uint64_t boot = 0;
  std::uint64_t virtualTime = 0;
  std::uint64_t total() const { return waits + wire + boot; }
};

std::uint64_t wireNanoseconds(std::uint64_t universals, std::uint64_t others, std::uint32_t baud) {
  // 'V', four bytes and CRC_EOP out, INSYNC, the byte and OK back; the
  // other commands two bytes each way.
  return (universals * 9 + others * 4) * emulator::arduino::byteNanoseconds(baud);
}

ArduinoNominal measureArduinoVirtual(std::uint32_t baud) {
  testsupport::EmulatedArduino arduino;
  arduino.sketchState = emulator::arduino::makeSketchState({}, baud);
  testsupport::VirtualClock time;
  testsupport::FakeTty tty(arduino, time);
  platform::ArduinoIspAccess access({"/dev/ttyACM0", baud}, tty);
  CountingClock clock(time);
  testsupport::Machine machine("1\n", access, &clock);
  machine.folder.write("kornwick.ini", settingsFile());
  machine.folder.write("bench.hex", flashHexFile());
  const std::vector<std::string_view> arguments{"bench"};
  const std::uint64_t start = platform::monotonicNanoseconds();
  const int result = programmer::runKornwick(arguments, machine.system);
  const std::uint64_t wall = platform::monotonicNanoseconds() - start;
  const emulator::Report report = arduino.report(time.now);
  const emulator::arduino::SketchCounters& counts = arduino.sketchState.counts;
  ArduinoNominal n;
  n.ok = result == 0 && report.breaches.empty() && report.flashWrites == kFlashBytes &&
         report.flashReads == kFlashBytes;
  n.waits = clock.total * platform::kIterationNanoseconds;
  n.wire = wireNanoseconds(counts.universals, counts.commands - counts.universals, baud);
  n.boot = arduino.sketchState.loopFrom - arduino.sketchState.resetAt;
  n.virtualTime = time.now;
  printRow({"2 KB write+verify, Arduino " + std::to_string(baud) + ", in-process (virtual)", "1",
            microseconds(n.total()) + " v", "-", microseconds(n.virtualTime) + " v", "-", "-",
            (n.ok ? "x " + fixed(static_cast<double>(n.virtualTime) / static_cast<double>(n.total()), 4) +
                        ", " + microseconds(wall) + " wall"
                  : std::string("FAILED"))});
  return n;
}

// Opens a port at every address that takes every write and reads all ones.
class NullPorts final : public platform::PortAccess {
 public:
  platform::PortOpening open(std::uint16_t) override {
    return {std::make_unique<platform::NullPort>(), {}};
  }
};

// The same write and verify in-process on the monotonic clock with no chip
// behind the port (/t accepts the read-back): what the program itself adds
// to its prescribed waits, without the launcher and the front.
void measureRealTimeInProcess() {
  platform::MonotonicClock monotonic;
  CountingClock clock(monotonic);
  NullPorts ports;
  testsupport::Machine machine("1\n", &ports, &clock);
  machine.folder.write("kornwick.ini", settingsFile());
  machine.folder.write("bench.hex", flashHexFile());
  const std::vector<std::string_view> arguments{"/t", "bench"};
  const std::uint64_t start = platform::monotonicNanoseconds();
  const int result = programmer::runKornwick(arguments, machine.system);
  const std::uint64_t wall = platform::monotonicNanoseconds() - start;
  const std::uint64_t waits = clock.total * platform::kIterationNanoseconds;
  printRow({"2 KB write+verify, in-process, real time, no chip", "1", microseconds(waits), "-",
            microseconds(wall), "-", "-",
            "x " + fixed(static_cast<double>(wall) / static_cast<double>(waits), 4) +
                (result == 0 ? "" : ", FAILED")});
}

// ---------------------------------------------------------------- T rows

std::string marginText(const std::optional<std::int64_t>& ns, double unit, int decimals) {
  if (!ns) return "-";
  return fixed(static_cast<double>(*ns) / unit, decimals);
}

// The 2 KB write and verify in-process in virtual time, for each T and
// supply profile: the programmer's own delay arithmetic against the chip's
// times, with the smallest margin of each timing rule.
void measureTimerRows() {
  constexpr std::array<unsigned, 6> kTimers{200, 150, 100, 80, 70, 60};
  std::printf("\n2 KB flash write+verify in-process (virtual time) by T and supply profile; margins are\n"
              "the smallest seen per rule (negative: broken), - where the rule never applied.\n\n");
  std::printf("| %5s | %7s | %10s | %8s | %9s | %13s | %13s | %13s | %13s | %-20s |\n", "T",
              "profile", "time", "breaches", "enable ms", "busy-write ms", "busy-erase ms",
              "clock-high ns", "clock-low ns", "result");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(7, '-').c_str(),
              std::string(9, '-').c_str(), std::string(12, '-').c_str(), std::string(10, '-').c_str(),
              std::string(11, '-').c_str(), std::string(15, '-').c_str(), std::string(15, '-').c_str(),
              std::string(15, '-').c_str(), std::string(15, '-').c_str(), std::string(22, '-').c_str());
  for (const emulator::ProfileFacts& profile : emulator::kProfiles) {
    for (const unsigned timer : kTimers) {
      emulator::Target target{emulator::TargetOptions{emulator::ChipType::at90s2313, profile.profile}};
      testsupport::Machine machine("1\n", &target.ports(), &target.clock());
      machine.folder.write("kornwick.ini", settingsFile(timer));
      machine.folder.write("bench.hex", flashHexFile());
      const std::vector<std::string_view> arguments{"bench"};
      const int result = programmer::runKornwick(arguments, machine.system);
      const emulator::Report report = target.report();
      bool written = true;
      for (std::size_t i = 0; i < kFlashBytes; ++i) {
        written = written && target.memory().flash[i] == benchByte(i);
      }
      const emulator::Margins& m = report.margins;
      const std::string verdict = result == 0 && written ? "verified" : written ? "FAILED" : "flash not as written";
      std::printf("| %5u | %7s | %10s | %8llu | %9s | %13s | %13s | %13s | %13s | %-20s |\n", timer,
                  profile.optionName, microseconds(target.nowNanoseconds()).c_str(),
                  static_cast<unsigned long long>(report.breachCount), marginText(m.enable, 1e6, 3).c_str(),
                  marginText(m.busyWrite, 1e6, 3).c_str(), marginText(m.busyErase, 1e6, 3).c_str(),
                  marginText(m.clockHigh, 1, 0).c_str(), marginText(m.clockLow, 1, 0).c_str(),
                  verdict.c_str());
      std::fflush(stdout);
    }
  }
}

// ---------------------------------------------------------------- launcher

struct LauncherRun {
  bool started = false;
  int status = -1;
  std::uint64_t wall = 0;
  std::uint64_t cpu = 0;
  std::string output;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t nanoseconds(const timeval& tv) {
  return static_cast<std::uint64_t>(tv.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(tv.tv_usec) * 1000ULL;
}

// The GPIO adapter's wiring on both sides: the launcher's default lines.
constexpr const char* kGpioAdapter = "gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9,reset=25,led=24";

// Runs `at90s-emu --image IMAGE [ADAPTER] -- kornwick bench` in a fresh
// folder with the reply 1 on its input, KORNWICK_ADAPTER set to
// `kornwickAdapter` (unset when empty); the CPU time covers the launcher
// and kornwick.
LauncherRun runUnderLauncher(const Options& options, const std::vector<std::string>& adapter,
                             const std::string& kornwickAdapter) {
  LauncherRun run;
  const fs::path folder = fs::temp_directory_path() /
                          ("kornwick-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "kornwick.ini", std::ios::binary) << settingsFile();
  std::ofstream(folder / "bench.hex", std::ios::binary) << flashHexFile();
  std::ofstream(folder / "reply", std::ios::binary) << "1\n";
  const std::string image = (folder / "chip.img").string();

  const std::uint64_t start = platform::monotonicNanoseconds();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (!freopen("reply", "r", stdin) || !freopen("output", "w", stdout)) _exit(126);
    dup2(STDOUT_FILENO, STDERR_FILENO);
    if (kornwickAdapter.empty()) {
      unsetenv("KORNWICK_ADAPTER");
    } else {
      setenv("KORNWICK_ADAPTER", kornwickAdapter.c_str(), 1);
    }
    std::vector<std::string> args{options.emu, "--image", image};
    args.insert(args.end(), adapter.begin(), adapter.end());
    args.insert(args.end(), {"--", options.kornwick, "bench"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall = platform::monotonicNanoseconds() - start;
  run.started = true;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.cpu = nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
  run.output = readFile(folder / "output");
  fs::remove_all(folder);
  return run;
}

// The value of a `key: value` line of the emulator's report, or "?".
std::string reportValue(const std::string& output, const std::string& key) {
  const std::string marker = "\n" + key + ": ";
  const std::size_t at = ("\n" + output).rfind(marker);
  if (at == std::string::npos) return "?";
  const std::size_t from = at + marker.size() - 1;
  return output.substr(from, output.find('\n', from) - from);
}

void measureLauncher(const Options& options, const VirtualRun& virtualRun, const char* condition, bool gpio) {
  const LauncherRun run = gpio ? runUnderLauncher(options, {"--adapter", "gpio"}, kGpioAdapter)
                               : runUnderLauncher(options, {}, {});
  const std::string name = gpio ? "2 KB write+verify, GPIO, at90s-emu, " : "2 KB write+verify, at90s-emu, ";
  if (!run.started) {
    printRow({name + condition, "-", "-", "-", "-", "-", "-", "could not start"});
    return;
  }
  const bool verified = run.output.find("プログラムデータヴェリファイチェック終了") != std::string::npos;
  const std::string breaches = reportValue(run.output, "timing-breaches");
  const double wallRatio =
      static_cast<double>(run.wall) / static_cast<double>(virtualRun.prescribedNanoseconds);
  const double cpuShare = static_cast<double>(run.cpu) / static_cast<double>(run.wall);
  const std::string verdict = (run.status == 0 && verified ? std::string("verified") : "FAILED") +
                              ", " + breaches + " breaches";
  printRow({name + "wall vs waits, " + condition, "1",
            microseconds(virtualRun.prescribedNanoseconds), "-", microseconds(run.wall), "-", "-",
            "x " + fixed(wallRatio, 4) + ", " + verdict});
  printRow({name + "CPU vs wall, " + condition, "1",
            microseconds(run.wall), "-", microseconds(run.cpu), "-", "-",
            fixed(cpuShare * 100, 2) + " % of wall"});
  if (run.status != 0 || !verified) std::fputs(run.output.c_str(), stderr);
}

// The write and verify under the launcher through the emulated Arduino at
// `baud`, against the waits, the wire and the boot of the in-process run.
void measureArduinoLauncher(const Options& options, const ArduinoNominal& nominal, std::uint32_t baud) {
  const std::string rate = std::to_string(baud);
  const LauncherRun run = runUnderLauncher(options, {"--adapter", "arduinoisp:baud=" + rate},
                                           "arduinoisp:/dev/ttyACM0,baud=" + rate);
  const std::string name = "2 KB write+verify, Arduino " + rate + ", at90s-emu, ";
  if (!run.started) {
    printRow({name + "idle", "-", "-", "-", "-", "-", "-", "could not start"});
    return;
  }
  const bool verified = run.output.find("プログラムデータヴェリファイチェック終了") != std::string::npos;
  const std::string verdict = (run.status == 0 && verified ? std::string("verified") : "FAILED") + ", " +
                              reportValue(run.output, "timing-breaches") + " breaches";
  printRow({name + "vs nominal", "1", microseconds(nominal.total()), "-", microseconds(run.wall),
            "-", "-", "x " + fixed(static_cast<double>(run.wall) / static_cast<double>(nominal.total()), 4) + ", " + verdict});
  printRow({name + "CPU vs wall", "1", microseconds(run.wall), "-", microseconds(run.cpu), "-", "-",
            fixed(static_cast<double>(run.cpu) / static_cast<double>(run.wall) * 100, 2) + " % of wall"});
  if (run.status != 0 || !verified) std::fputs(run.output.c_str(), stderr);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    if (key == "--samples-scale") o.samplesScale = std::atof(argv[i + 1]);
    if (key == "--emu") o.emu = argv[i + 1];
    if (key == "--kornwick") o.kornwick = argv[i + 1];
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::printf(
      "T = %u. Delay rows: measured length / nominal length. Rows of one run: nominal is the\n"
      "sum of the waits the run prescribes (or its wall time, for CPU), median the measured\n"
      "figure; v marks virtual time.\n\n",
      kTimer);
  printRow({"measurement", "samples", "nominal", "min", "median", "mean", "max", "result"});
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(59, '-').c_str(),
              std::string(10, '-').c_str(), std::string(13, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(28, '-').c_str());
  measureDelays(options, "idle");
  measurePortAccesses(options);
  const VirtualRun virtualRun = measureVirtualWrite();
  measureRealTimeInProcess();
  const bool launcher = !options.emu.empty() && !options.kornwick.empty();
  for (const bool gpio : {false, true}) {
    if (launcher) measureLauncher(options, virtualRun, "idle", gpio);
  }
  {
    CoreLoad load;
    measureDelays(options, "loaded");
    for (const bool gpio : {false, true}) {
      if (launcher) measureLauncher(options, virtualRun, "loaded", gpio);
    }
  }
  for (const std::uint32_t baud : {19200U, 115200U}) {
    const ArduinoNominal nominal = measureArduinoVirtual(baud);
    if (launcher) measureArduinoLauncher(options, nominal, baud);
  }
  measureTimerRows();
  return 0;
}
