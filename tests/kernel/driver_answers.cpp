// SPDX-License-Identifier: MIT
// What a client sees of the ppdev and GPIO drivers: one table of calls and
// the answers Linux 6.1's ppdev and GPIO character device give. The same
// table runs against the real drivers in the kernel tests' guest and against
// at90s-emu's front in the ordinary tests, which keeps the two in step.
//
//   driver_answers ppdev [DEVICE]        the ppdev table (default /dev/parport0)
//   driver_answers gpio CHIP LINE         the GPIO table on one free line
//   driver_answers data [DEVICE]          claims the port, prints its data latch
//                                         ("data 0x24"), releases it
//   driver_answers hold plain|excl [DEVICE]
//                                         registers (exclusively or not) and
//                                         claims the port, prints "held", waits
//                                         until SIGTERM
//   driver_answers signal SIG SECONDS COMMAND [ARG...]
//                                         runs COMMAND, sends it SIG (INT or
//                                         TERM) SECONDS later, prints how it
//                                         ended ("signal 15", "exit 0")
//
// Each table row prints "ok: ..." or "FAIL: ...: what came instead"; the
// status is 1 when any row failed.

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000U;
}

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1'000'000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string answer(int result, int error) {
  if (result >= 0) return "0";
  return std::string(strerrorname_np(error) != nullptr ? strerrorname_np(error) : "?");
}

// --- the ppdev table ---------------------------------------------------------

enum class Op {
  open,          // opens descriptor `fd`
  close,         // closes it
  claim,         // PPCLAIM
  excl,          // PPEXCL
  release,       // PPRELEASE
  wdata,         // PPWDATA arg
  rdata,         // PPRDATA, expects the value arg
  rstatus,       // PPRSTATUS
  datadir,       // PPDATADIR arg (0 forward, 1 reverse)
  unknown,       // a ppdev-numbered request the driver does not know
  claimTimed,    // PPCLAIM with a SIGALRM arg ms later
  holdInChild,   // a child process claims the port, holds it arg ms, closes it
  claimWaits,    // PPCLAIM that must wait at least arg ms, then succeed
};

struct Step {
  int fd;        // which of the case's descriptors (0 or 1)
  Op op;
  int arg;
  int error;     // the errno expected, 0 for success
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

constexpr unsigned long kUnknownRequest = _IOR(PP_IOCTL, 0xF0, int);

// Each case starts and ends with the port free: its descriptors are closed
// at its end.
const std::vector<Case> kPpdevTable = {
    {"PPEXCL after a plain PPCLAIM is refused (EINVAL)",
     {{0, Op::open, 0, 0}, {0, Op::claim, 0, 0}, {0, Op::excl, 0, EINVAL}, {0, Op::release, 0, 0}}},
    {"PPEXCL after an exclusive PPCLAIM is no error",
     {{0, Op::open, 0, 0}, {0, Op::excl, 0, 0}, {0, Op::claim, 0, 0}, {0, Op::excl, 0, 0},
      {0, Op::release, 0, 0}}},
    {"PPCLAIM twice on one descriptor (EINVAL)",
     {{0, Op::open, 0, 0}, {0, Op::claim, 0, 0}, {0, Op::claim, 0, EINVAL}, {0, Op::release, 0, 0}}},
    {"PPRELEASE when not claimed (EINVAL)",
     {{0, Op::open, 0, 0}, {0, Op::release, 0, EINVAL}, {0, Op::claim, 0, 0}, {0, Op::release, 0, 0},
      {0, Op::release, 0, EINVAL}}},
    {"data and status calls need a claim (EINVAL)",
     {{0, Op::open, 0, 0}, {0, Op::wdata, 0x24, EINVAL}, {0, Op::rstatus, 0, EINVAL},
      {0, Op::rdata, 0, EINVAL}}},
    {"an unknown request (EINVAL), claimed or not",
     {{0, Op::open, 0, 0}, {0, Op::unknown, 0, EINVAL}, {0, Op::claim, 0, 0}, {0, Op::unknown, 0, EINVAL},
      {0, Op::release, 0, 0}}},
    {"exclusive registration while another holds the port (ENXIO at PPCLAIM)",
     {{0, Op::open, 0, 0}, {0, Op::claim, 0, 0}, {1, Op::open, 0, 0}, {1, Op::excl, 0, 0},
      {1, Op::claim, 0, ENXIO}, {0, Op::release, 0, 0}}},
    {"a released descriptor stays registered until it is closed (ENXIO)",
     {{0, Op::open, 0, 0}, {0, Op::claim, 0, 0}, {0, Op::release, 0, 0}, {1, Op::open, 0, 0},
      {1, Op::excl, 0, 0}, {1, Op::claim, 0, ENXIO}}},
    {"any registration while an exclusive holder has the port (ENXIO)",
     {{0, Op::open, 0, 0}, {0, Op::excl, 0, 0}, {0, Op::claim, 0, 0}, {1, Op::open, 0, 0},
      {1, Op::claim, 0, ENXIO}, {0, Op::release, 0, 0}}},
    {"once the holder has closed, an exclusive claim succeeds",
     {{0, Op::open, 0, 0}, {0, Op::claim, 0, 0}, {0, Op::close, 0, 0}, {1, Op::open, 0, 0},
      {1, Op::excl, 0, 0}, {1, Op::claim, 0, 0}, {1, Op::release, 0, 0}}},
    {"a plain PPCLAIM while another holds the port waits (EINTR on a signal)",
     {{0, Op::open, 0, 0}, {0, Op::claim, 0, 0}, {1, Op::open, 0, 0}, {1, Op::claimTimed, 200, EINTR},
      {0, Op::release, 0, 0}}},
    {"a plain PPCLAIM waits until the holder lets go of the port",
     {{0, Op::holdInChild, 400, 0}, {1, Op::open, 0, 0}, {1, Op::claimWaits, 200, 0},
      {1, Op::release, 0, 0}}},
    {"PPRDATA reads the data latch in forward mode",
     {{0, Op::open, 0, 0}, {0, Op::claim, 0, 0}, {0, Op::datadir, 0, 0}, {0, Op::wdata, 0x5A, 0},
      {0, Op::rdata, 0x5A, 0}, {0, Op::wdata, 0x24, 0}, {0, Op::rdata, 0x24, 0}, {0, Op::release, 0, 0}}},
    {"PPRDATA reads 0xFF in reverse mode (nothing drives the lines)",
     {{0, Op::open, 0, 0}, {0, Op::claim, 0, 0}, {0, Op::wdata, 0x24, 0}, {0, Op::datadir, 1, 0},
      {0, Op::rdata, 0xFF, 0}, {0, Op::datadir, 0, 0}, {0, Op::rdata, 0x24, 0}, {0, Op::release, 0, 0}}},
};

extern "C" void onAlarm(int) {}

// Runs one step; returns what came instead of the expected answer, or "".
std::string runStep(const Step& s, const char* device, int (&fds)[2], pid_t& child) {
  int& fd = fds[s.fd];
  int result = 0;
  int error = 0;
  auto call = [&](unsigned long request, void* argument) {
    errno = 0;
    result = ::ioctl(fd, request, argument);
    error = errno;
  };
  switch (s.op) {
    case Op::open:
      fd = ::open(device, O_RDWR | O_CLOEXEC);
      result = fd;
      error = errno;
      break;
    case Op::close:
      result = ::close(fd);
      error = errno;
      fd = -1;
      break;
    case Op::claim:
      call(PPCLAIM, nullptr);
      break;
    case Op::excl:
      call(PPEXCL, nullptr);
      break;
    case Op::release:
      call(PPRELEASE, nullptr);
      break;
    case Op::wdata: {
      unsigned char value = static_cast<unsigned char>(s.arg);
      call(PPWDATA, &value);
      break;
    }
    case Op::rdata: {
      unsigned char value = 0;
      call(PPRDATA, &value);
      if (result == 0 && s.error == 0 && value != s.arg) {
        char text[64];
        std::snprintf(text, sizeof text, "read 0x%02X, expected 0x%02X", value, static_cast<unsigned>(s.arg));
        return text;
      }
      break;
    }
    case Op::rstatus: {
      unsigned char value = 0;
      call(PPRSTATUS, &value);
      break;
    }
    case Op::datadir: {
      int direction = s.arg;
      call(PPDATADIR, &direction);
      break;
    }
    case Op::unknown:
      call(kUnknownRequest, nullptr);
      break;
    case Op::claimTimed: {
      struct sigaction action {};
      action.sa_handler = onAlarm;  // no SA_RESTART: the wait is interrupted
      sigemptyset(&action.sa_mask);
      sigaction(SIGALRM, &action, nullptr);
      itimerval timer{};
      timer.it_value.tv_usec = s.arg * 1000;
      setitimer(ITIMER_REAL, &timer, nullptr);
      call(PPCLAIM, nullptr);
      timer = itimerval{};
      setitimer(ITIMER_REAL, &timer, nullptr);
      break;
    }
    case Op::holdInChild: {
      int ready[2];
      if (pipe(ready) != 0) return "pipe failed";
      child = fork();
      if (child == 0) {
        const int held = ::open(device, O_RDWR | O_CLOEXEC);
        char ok = (held >= 0 && ::ioctl(held, PPCLAIM) == 0) ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1) _exit(1);
        // Closed, not released: ppdev runs every ioctl under one lock, so
        // the holder's PPRELEASE would wait for the waiting PPCLAIM.
        sleepMs(s.arg);
        ::close(held);
        _exit(0);
      }
      ::close(ready[1]);
      char ok = '0';
      const bool got = ::read(ready[0], &ok, 1) == 1;
      ::close(ready[0]);
      if (!got || ok != '1') return "the child could not claim the port";
      break;
    }
    case Op::claimWaits: {
      const std::uint64_t start = nowMs();
      call(PPCLAIM, nullptr);
      const std::uint64_t waited = nowMs() - start;
      if (result == 0 && waited < static_cast<std::uint64_t>(s.arg)) {
        return "PPCLAIM returned after " + std::to_string(waited) + " ms, while the port was held";
      }
      break;
    }
  }
  const int expected = s.error;
  if ((expected == 0 && result < 0) || (expected != 0 && (result >= 0 || error != expected))) {
    return answer(result, error) + ", expected " + answer(expected == 0 ? 0 : -1, expected);
  }
  return "";
}

const char* opName(Op op) {
  switch (op) {
    case Op::open: return "open";
    case Op::close: return "close";
    case Op::claim: return "PPCLAIM";
    case Op::excl: return "PPEXCL";
    case Op::release: return "PPRELEASE";
    case Op::wdata: return "PPWDATA";
    case Op::rdata: return "PPRDATA";
    case Op::rstatus: return "PPRSTATUS";
    case Op::datadir: return "PPDATADIR";
    case Op::unknown: return "unknown request";
    case Op::claimTimed: return "PPCLAIM with a timer";
    case Op::holdInChild: return "a child's PPCLAIM";
    case Op::claimWaits: return "waiting PPCLAIM";
  }
  return "?";
}

int ppdevTable(const char* device) {
  // DRIVER_ANSWERS_TRACE=1 names each step before it runs (to find one
  // that never returns).
  const bool trace = std::getenv("DRIVER_ANSWERS_TRACE") != nullptr;
  int failures = 0;
  for (const Case& c : kPpdevTable) {
    int fds[2] = {-1, -1};
    pid_t child = -1;
    std::string failure;
    std::size_t i = 0;
    for (; i < c.steps.size() && failure.empty(); ++i) {
      if (trace) std::fprintf(stderr, "  %s: step %zu\n", c.name, i + 1);
      failure = runStep(c.steps[i], device, fds, child);
      if (!failure.empty()) {
        failure = "step " + std::to_string(i + 1) + " (" + opName(c.steps[i].op) + " on descriptor " +
                  std::to_string(c.steps[i].fd) + "): " + failure;
      }
    }
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    if (child > 0) {
      int status = 0;
      waitpid(child, &status, 0);
    }
    if (failure.empty()) {
      std::printf("ok: ppdev: %s\n", c.name);
    } else {
      std::printf("FAIL: ppdev: %s: %s\n", c.name, failure.c_str());
      ++failures;
    }
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}

// --- the GPIO table ----------------------------------------------------------

int gpioTable(const char* chipPath, unsigned line) {
  int failures = 0;
  auto row = [&](const char* name, const std::string& failure) {
    if (failure.empty()) {
      std::printf("ok: gpio: %s\n", name);
    } else {
      std::printf("FAIL: gpio: %s: %s\n", name, failure.c_str());
      ++failures;
    }
    std::fflush(stdout);
  };
  const int chip = ::open(chipPath, O_RDWR | O_CLOEXEC);
  if (chip < 0) {
    row("the chip opens", std::string(chipPath) + ": " + std::strerror(errno));
    return 1;
  }
  gpio_v2_line_request request{};
  request.offsets[0] = line;
  request.num_lines = 1;
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  std::snprintf(request.consumer, sizeof request.consumer, "driver_answers");
  if (::ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    row("a line request", std::string("GPIO_V2_GET_LINE_IOCTL: ") + std::strerror(errno));
    ::close(chip);
    return 1;
  }
  const int fd = request.fd;
  gpio_v2_line_event event{};
  auto readAnswer = [&](std::size_t size, int expected) -> std::string {
    errno = 0;
    const long got = ::read(fd, &event, size);
    const int error = errno;
    if (got < 0 && error == expected) return "";
    return (got < 0 ? answer(-1, error) : std::to_string(got) + " bytes") + ", expected " + answer(-1, expected);
  };
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  row("read() of a request without events, non-blocking (EAGAIN)", readAnswer(sizeof event, EAGAIN));
  row("read() shorter than one event (EINVAL)", readAnswer(1, EINVAL));
  ::close(fd);
  ::close(chip);
  return failures == 0 ? 0 : 1;
}

// --- helpers for the guest's checks -----------------------------------------

int printData(const char* device) {
  const int fd = ::open(device, O_RDWR | O_CLOEXEC);
  if (fd < 0 || ::ioctl(fd, PPCLAIM) != 0) {
    std::printf("cannot claim %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  unsigned char value = 0;
  const int result = ::ioctl(fd, PPRDATA, &value);
  ::ioctl(fd, PPRELEASE);
  ::close(fd);
  if (result != 0) {
    std::printf("PPRDATA: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("data 0x%02X\n", value);
  return 0;
}

int hold(bool exclusive, const char* device) {
  const int fd = ::open(device, O_RDWR | O_CLOEXEC);
  if (fd < 0 || (exclusive && ::ioctl(fd, PPEXCL) != 0) || ::ioctl(fd, PPCLAIM) != 0) {
    std::printf("cannot hold %s: %s\n", device, std::strerror(errno));
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  alarm(60);  // ends by itself should the check that holds it fail first
  for (;;) pause();
}

int signalCommand(const std::string& name, long seconds, char** command) {
  const int number = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : 0;
  if (number == 0) return 2;
  const pid_t child = fork();
  if (child == 0) {
    // A shell's background job ignores SIGINT; the command gets it as from
    // a terminal.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    execvp(command[0], command);
    _exit(127);
  }
  sleepMs(seconds * 1000);
  kill(child, number);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    std::printf("signal %d\n", WTERMSIG(status));
  } else {
    std::printf("exit %d\n", WEXITSTATUS(status));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "ppdev") return ppdevTable(argc > 2 ? argv[2] : "/dev/parport0");
  if (mode == "gpio" && argc > 3) return gpioTable(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
  if (mode == "data") return printData(argc > 2 ? argv[2] : "/dev/parport0");
  if (mode == "hold" && argc > 2) return hold(std::string(argv[2]) == "excl", argc > 3 ? argv[3] : "/dev/parport0");
  if (mode == "signal" && argc > 4) return signalCommand(argv[2], std::atol(argv[3]), argv + 4);
  std::fprintf(stderr, "usage: driver_answers ppdev|gpio CHIP LINE|data|hold plain|excl|signal SIG S CMD...\n");
  return 2;
}
