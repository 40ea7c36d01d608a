// Benchmark: a full 2 KB flash write and verify at T = 200 by the kornwick
// binary under at90s-emu, in real time. Reports the wall time against the sum
// of the waits the program prescribes, and the CPU time against the wall time.
//
//   kornwick_flash_benchmark [AT90S-EMU KORNWICK]
//
// Goals: wall time at most 1.02 x the prescribed waits; CPU time at most 15 %
// of the wall time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTimer = 200;
constexpr std::uint64_t kWords = 1024;

// Delay units in nanoseconds at T = 200 (125 ns a counted iteration).
constexpr std::uint64_t kBitNs = 5 * (kTimer / 10) * 125;
constexpr std::uint64_t kStepNs = 12 * 4 * kTimer * 125;
constexpr std::uint64_t kSettleNs = 50 * kStepNs;

// The waits of the whole run: the start-up release; power-up and
// programming enable before each pass; per byte written 4 x 16 bit delays
// and 10 stepDelays; 20 settleDelays after the write pass; per byte read
// 3 x 16 + 17 bit delays and one stepDelay; the two releases at the end.
constexpr std::uint64_t prescribedNs() {
  const std::uint64_t enable = 2 * kSettleNs + kBitNs + 64 * kBitNs + kSettleNs;
  const std::uint64_t write = enable + 2 * kWords * (64 * kBitNs + 10 * kStepNs) + 20 * kSettleNs;
  const std::uint64_t verify = enable + 2 * kWords * (65 * kBitNs + kStepNs);
  return kSettleNs + write + verify + 2 * kSettleNs;
}

std::string hexFile() {
  std::string text;
  std::uint32_t seed = 12345;
  for (unsigned address = 0; address < 2 * kWords; address += 16) {
    unsigned sum = 16 + (address >> 8) + (address & 0xFF);
    text += common::formatText(":10%04X00", address);
    for (int i = 0; i < 16; ++i) {
      seed = seed * 1103515245U + 12345U;
      const unsigned byte = (seed >> 16) & 0xFF;
      sum += byte;
      text += common::formatText("%02X", byte);
    }
    text += common::formatText("%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
  }
  return text + ":00000001FF\r\n";
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string launcher = AT90S_EMU_LAUNCHER;
  std::string kornwick = KORNWICK_BINARY;
  if (argc == 3) {
    launcher = argv[1];
    kornwick = argv[2];
  }
  const fs::path folder = fs::temp_directory_path() /
                          ("kornwick-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  writeFile(folder / "kornwick.ini", "200\t\t; t\r\n0378\t\t; p\r\n");
  writeFile(folder / "full.hex", hexFile());
  writeFile(folder / "keyboard", "1\n");

  const std::uint64_t start = platform::monotonicNanoseconds();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(125);
    ::dup2(::open("keyboard", O_RDONLY), 0);
    ::dup2(::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open("report", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::setenv("LC_ALL", "C", 1);
    std::vector<std::string> args{launcher, "--image", "chip.img", "--", kornwick, "full"};
    std::vector<char*> list;
    for (std::string& a : args) list.push_back(a.data());
    list.push_back(nullptr);
    ::execv(list[0], list.data());
    ::_exit(126);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::uint64_t wallNs = platform::monotonicNanoseconds() - start;
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);

  std::ifstream report(folder / "report");
  const std::string reportText{std::istreambuf_iterator<char>(report), {}};
  fs::remove_all(folder);

  const double wall = static_cast<double>(wallNs) / 1e9;
  const double waits = static_cast<double>(prescribedNs()) / 1e9;
  const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::printf("kornwick exit status   %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("prescribed waits       %.3f s\n", waits);
  std::printf("wall time              %.3f s  (%.4f x the waits, goal <= 1.02)\n", wall,
              wall / waits);
  std::printf("CPU time               %.3f s  (%.1f %% of wall, goal <= 15 %%)\n", cpu,
              100.0 * cpu / wall);
  std::printf("  user %.3f s, system %.3f s\n", seconds(usage.ru_utime), seconds(usage.ru_stime));
  std::printf("emulator report:\n%s", reportText.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
