// at90s-emu: runs a command with the ppdev front preloaded, so that its
// /dev/parport0 is an emulated adapter with an AT90S chip behind it, and
// prints the emulator's report to standard error when the command ends.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "emulator/chip.h"
#include "emulator/emulation.h"
#include "emulator/image.h"
#include "emulator/report.h"
#include "emulator/run_state.h"
#include "emulator/vcd.h"
#include "platform/clock.h"

#ifndef AT90S_EMU_INSTALL_LIBDIR
#define AT90S_EMU_INSTALL_LIBDIR "/usr/local/lib"
#endif
#ifndef AT90S_EMU_RELATIVE_LIBDIR
#define AT90S_EMU_RELATIVE_LIBDIR "lib"
#endif

namespace {

namespace fs = std::filesystem;
using emulator::ChipType;

constexpr const char* kFrontName = "libat90s-emu-front.so";
constexpr int kUsageStatus = 2;

const char* const kUsage =
    "usage: at90s-emu [--chip at90s2313|at90s1200] [--image FILE] [--trace FILE.vcd]\n"
    "                 [--profile 5v|3v] -- COMMAND [ARG...]\n";

struct Options {
  std::optional<ChipType> chip;
  emulator::Profile profile = emulator::Profile::volts5;
  std::string image;
  std::string trace;
  std::vector<std::string> command;
};

std::string chipName(ChipType chip) { return emulator::chipFacts(chip).name; }

// Parses the arguments; a message for the user when they are wrong.
std::optional<std::string> parse(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    const bool takesValue = arg == "--chip" || arg == "--image" || arg == "--trace" || arg == "--profile";
    if (!takesValue) return "unknown option " + arg;
    if (i + 1 >= argc) return arg + " needs a value";
    const std::string value = argv[++i];
    if (arg == "--chip") {
      options.chip = emulator::chipNamed(value.c_str());
      if (!options.chip) return "unknown chip " + value + " (at90s2313 or at90s1200)";
    } else if (arg == "--profile") {
      const std::optional<emulator::Profile> profile = emulator::profileNamed(value.c_str());
      if (!profile) return "unknown profile " + value + " (5v or 3v)";
      options.profile = *profile;
    } else if (arg == "--image") {
      options.image = value;
    } else {
      options.trace = value;
    }
  }
  for (; i < argc; ++i) options.command.emplace_back(argv[i]);
  if (options.command.empty()) return "no command given";
  return std::nullopt;
}

std::string errorText() { return std::strerror(errno); }

bool writeAll(int fd, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A file of the given bytes, made only if it does not exist yet: written to
// a temporary file in the same folder and renamed into place when whole, so
// a failed write leaves nothing behind.
bool createFile(const std::string& path, const void* bytes, std::size_t size, std::string& error) {
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string pattern = (folder / ("." + target.filename().string() + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errorText();
    return false;
  }
  bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, bytes, size) && ::fsync(fd) == 0;
  if (!ok) error = errorText();
  if (::close(fd) != 0 && ok) {
    error = errorText();
    ok = false;
  }
  if (ok && ::renameat2(AT_FDCWD, name.data(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    error = errorText();
    ok = false;
  }
  if (!ok) ::unlink(name.data());
  return ok;
}

// Makes the image when it is missing; checks the chip of an existing one.
// The chip to emulate, or nothing after printing why not.
std::optional<ChipType> prepareImage(const std::string& path, std::optional<ChipType> wanted) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) errno = EISDIR;
    if (S_ISDIR(st.st_mode) || ::access(path.c_str(), R_OK) != 0) {
      std::cerr << "at90s-emu: cannot read the image " << path << ": " << errorText() << "\n";
      return std::nullopt;
    }
  } else if (errno != ENOENT) {
    std::cerr << "at90s-emu: cannot use the image " << path << ": " << errorText() << "\n";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno != ENOENT) {
      std::cerr << "at90s-emu: cannot read the image " << path << ": " << errorText() << "\n";
      return std::nullopt;
    }
    const ChipType chip = wanted.value_or(ChipType::at90s2313);
    const emulator::ImageFile image = emulator::erasedImage(chip);
    std::string error;
    if (!createFile(path, &image, sizeof image, error)) {
      std::cerr << "at90s-emu: cannot create the image " << path << ": " << error << "\n";
      return std::nullopt;
    }
    return chip;
  }
  emulator::ImageFile image{};
  in.read(reinterpret_cast<char*>(&image), sizeof image);
  const bool whole = in.gcount() == static_cast<std::streamsize>(sizeof image) && in.peek() == EOF;
  if (in.gcount() >= 12 && image.magic == emulator::kImageMagic && image.version != emulator::kImageVersion) {
    std::cerr << "at90s-emu: " << path << " is a chip image of format version "
              << emulator::imageVersionOf(image) << "; this at90s-emu uses version "
              << unsigned{emulator::kImageVersionNumber}
              << " (it keeps both lock bits): use a new image file\n";
    return std::nullopt;
  }
  const std::optional<ChipType> chip = whole ? emulator::imageChip(image) : std::nullopt;
  if (!chip) {
    std::cerr << "at90s-emu: " << path << " is not an AT90S chip image\n";
    return std::nullopt;
  }
  if (wanted && *wanted != *chip) {
    std::cerr << "at90s-emu: " << path << " holds an " << chipName(*chip) << " image, not an "
              << chipName(*wanted) << "\n";
    return std::nullopt;
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    std::cerr << "at90s-emu: cannot use the image " << path << ": " << errorText() << "\n";
    return std::nullopt;
  }
  return chip;
}

std::string temporaryFile(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  return name.data();
}

std::string findFront(const char* argv0) {
  std::vector<fs::path> places;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path dir = ec ? fs::path(argv0).parent_path() : self.parent_path();
  places.push_back(dir / kFrontName);
  places.push_back(dir / ".." / AT90S_EMU_RELATIVE_LIBDIR / kFrontName);
  places.push_back(dir / ".." / "lib" / kFrontName);
  places.push_back(fs::path(AT90S_EMU_INSTALL_LIBDIR) / kFrontName);
  for (const fs::path& p : places) {
    if (fs::exists(p, ec)) return fs::absolute(p, ec).lexically_normal().string();
  }
  return {};
}

// The run state, mapped shared with the front.
emulator::RunState* makeRunState(const std::string& path, ChipType chip, emulator::Profile profile) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* map = MAP_FAILED;
  if (::ftruncate(fd, sizeof(emulator::RunState)) == 0) {
    map = ::mmap(nullptr, sizeof(emulator::RunState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;
  auto* state = static_cast<emulator::RunState*>(map);
  state->magic = emulator::kRunStateMagic;
  state->startNanoseconds = platform::monotonicNanoseconds();
  state->emulation = emulator::makeEmulationState(chip, profile);
  return state;
}

void writeTrace(const std::string& eventsPath, const std::string& tracePath, std::uint64_t end) {
  std::vector<emulator::TraceEvent> events;
  {
    std::ifstream in(eventsPath, std::ios::binary);
    emulator::TraceEvent e{};
    while (in.read(reinterpret_cast<char*>(&e), sizeof e)) events.push_back(e);
  }
  // Several processes of one run append in flushes; order them by time.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.time < b.time; });
  // A flush from a signal handler may write some events twice.
  events.erase(std::unique(events.begin(), events.end(),
                           [](const auto& a, const auto& b) {
                             return a.time == b.time && a.data == b.data && a.miso == b.miso && a.led == b.led;
                           }),
               events.end());
  std::ofstream out(tracePath);
  if (!out) {
    std::cerr << "at90s-emu: cannot write the trace " << tracePath << "\n";
    return;
  }
  emulator::VcdWriter writer(out);
  writer.begin(0, true);
  for (const auto& e : events) writer.change(e);
  writer.end(end);
}

pid_t childPid = -1;

extern "C" void forwardSignal(int signalNumber) {
  if (childPid > 0) ::kill(childPid, signalNumber);
}

// SIGINT from the terminal reaches the command by itself (same process
// group); one sent by a process to the launcher alone is passed on.
extern "C" void forwardSentInterrupt(int signalNumber, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code <= 0 && childPid > 0) ::kill(childPid, signalNumber);
}

// Runs the command and answers its wait status.
int runCommand(const Options& options, const std::string& front, const std::string& image,
               const std::string& state, const std::string& events, const struct sigaction& pipeAction) {
  std::string preload = front;
  if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') {
    preload = std::string(old) + ":" + front;
  }
  std::vector<char*> argv;
  for (const std::string& a : options.command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    std::cerr << "at90s-emu: cannot start the command: " << errorText() << "\n";
    return -1;
  }
  if (pid == 0) {
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv(emulator::kImageVariable, image.c_str(), 1);
    ::setenv(emulator::kStateVariable, state.c_str(), 1);
    if (events.empty()) {
      ::unsetenv(emulator::kEventsVariable);
    } else {
      ::setenv(emulator::kEventsVariable, events.c_str(), 1);
    }
    ::sigaction(SIGPIPE, &pipeAction, nullptr);
    ::execvp(argv[0], argv.data());
    const std::string message = "at90s-emu: cannot run " + options.command[0] + ": " + errorText() + "\n";
    [[maybe_unused]] const ssize_t n = ::write(2, message.data(), message.size());
    ::_exit(127);
  }
  childPid = pid;
  // The terminal's interrupt reaches the command; the launcher stays to report.
  struct sigaction interrupt {};
  interrupt.sa_sigaction = forwardSentInterrupt;
  interrupt.sa_flags = SA_SIGINFO;
  sigemptyset(&interrupt.sa_mask);
  ::sigaction(SIGINT, &interrupt, nullptr);
  ::signal(SIGQUIT, SIG_IGN);
  struct sigaction forward {};
  forward.sa_handler = forwardSignal;
  sigemptyset(&forward.sa_mask);
  ::sigaction(SIGTERM, &forward, nullptr);
  ::sigaction(SIGHUP, &forward, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int exitCodeOf(int status) {
  if (status < 0) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void removeFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard error must not end the launcher before it cleans up
  // and passes on the command's status; the command gets the caller's
  // disposition back.
  struct sigaction pipeAction {};
  ::sigaction(SIGPIPE, nullptr, &pipeAction);
  ::signal(SIGPIPE, SIG_IGN);
  Options options;
  if (const auto problem = parse(argc, argv, options)) {
    std::cerr << "at90s-emu: " << *problem << "\n" << kUsage;
    return kUsageStatus;
  }
  const std::string front = findFront(argv[0]);
  if (front.empty()) {
    std::cerr << "at90s-emu: cannot find " << kFrontName << "\n";
    return kUsageStatus;
  }
  if (front.find_first_of(" :") != std::string::npos) {
    // LD_PRELOAD separates its entries at both.
    std::cerr << "at90s-emu: the path of " << kFrontName << " (" << front
              << ") contains a space or colon, which LD_PRELOAD cannot carry; install at90s-emu elsewhere\n";
    return kUsageStatus;
  }

  std::string imagePath = options.image;
  std::string scratchImage;
  if (imagePath.empty()) {
    scratchImage = temporaryFile("at90s-emu-image");
    if (scratchImage.empty() || ::unlink(scratchImage.c_str()) != 0) {
      std::cerr << "at90s-emu: cannot make a temporary image\n";
      return kUsageStatus;
    }
    imagePath = scratchImage;
  }
  const std::optional<ChipType> chip = prepareImage(imagePath, options.chip);
  if (!chip) return kUsageStatus;
  imagePath = fs::absolute(imagePath).string();

  const std::string statePath = temporaryFile("at90s-emu-state");
  emulator::RunState* state = statePath.empty() ? nullptr : makeRunState(statePath, *chip, options.profile);
  const std::string eventsPath = options.trace.empty() ? std::string{} : temporaryFile("at90s-emu-events");
  if (state == nullptr || (!options.trace.empty() && eventsPath.empty())) {
    std::cerr << "at90s-emu: cannot make the run's state files\n";
    if (state != nullptr) ::munmap(state, sizeof(emulator::RunState));
    removeFile(statePath);
    removeFile(eventsPath);
    removeFile(scratchImage);
    return kUsageStatus;
  }

  const int status = runCommand(options, front, imagePath, statePath, eventsPath, pipeAction);

  const std::uint64_t end = platform::monotonicNanoseconds() - state->startNanoseconds;
  if (!eventsPath.empty()) writeTrace(eventsPath, options.trace, end);
  std::cerr << emulator::formatReport(emulator::makeReport(state->emulation, end));
  ::munmap(state, sizeof(emulator::RunState));
  removeFile(statePath);
  removeFile(eventsPath);
  removeFile(scratchImage);
  return exitCodeOf(status);
}
