// SPDX-License-Identifier: MIT
// The ppdev front: a preloadable library that shows a program an emulated
// parallel port at /dev/parport0 (at the base address the launcher chose,
// 0x378 by default) with the chip model behind it, in real time.
//
// The launcher hands over three files through the environment: the chip
// image, the run state and (when tracing) an event file. Both records are
// mapped shared, so what the chip stores and what the report counts is in
// the files at once and survives a killed program.
//
// /dev/parport0 opens as a real descriptor of the image file: a flock on it
// then conflicts between processes exactly as on a device. Its base-addr
// entry opens as a memory file holding the base ("888\t0\n" for 0x378);
// the status register follows the base's layout; other parportN entries
// and devices look absent, and so do all of them when the launcher's files
// cannot be used. Every other call goes to the C library.
//
// With a GPIO adapter (emulator/front/gpio_front.h) /dev/gpiochip0 and its
// sysfs entry take the parallel port's place, which then looks absent, and
// the other way round.
//
// The calls here may run inside a signal handler (the programs write the
// idle pattern from theirs): nothing allocates or locks, and a data write
// that interrupts another one only records the new register value.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "emulator/chip/emulation.h"
#include "emulator/front/gpio_front.h"
#include "emulator/chip/image.h"
#include "emulator/front/shared_run_state.h"

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using StatFn = int (*)(const char*, struct stat*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using AccessFn = int (*)(const char*, int);
using FaccessatFn = int (*)(int, const char*, int, int);
using StatxFn = int (*)(int, const char*, int, unsigned, struct statx*);

template <typename Fn>
Fn nextSymbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// The C library's functions behind ours.
struct RealCalls {
  OpenFn open = nullptr;
  OpenFn open64 = nullptr;
  OpenatFn openat = nullptr;
  OpenatFn openat64 = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  CloseFn close = nullptr;
  IoctlFn ioctl = nullptr;
  StatFn stat = nullptr;
  StatFn lstat = nullptr;
  FstatatFn fstatat = nullptr;
  AccessFn access = nullptr;
  FaccessatFn faccessat = nullptr;
  StatxFn statx = nullptr;

  void resolve() {
    if (close != nullptr) return;
    open = nextSymbol<OpenFn>("open");
    open64 = nextSymbol<OpenFn>("open64");
    openat = nextSymbol<OpenatFn>("openat");
    openat64 = nextSymbol<OpenatFn>("openat64");
    read = nextSymbol<ReadFn>("read");
    write = nextSymbol<WriteFn>("write");
    ioctl = nextSymbol<IoctlFn>("ioctl");
    stat = nextSymbol<StatFn>("stat");
    lstat = nextSymbol<StatFn>("lstat");
    fstatat = nextSymbol<FstatatFn>("fstatat");
    access = nextSymbol<AccessFn>("access");
    faccessat = nextSymbol<FaccessatFn>("faccessat");
    statx = nextSymbol<StatxFn>("statx");
    close = nextSymbol<CloseFn>("close");
  }
};

constexpr int kMaxFds = 4096;
constexpr std::size_t kEventBuffer = 512;

enum class FdUse : std::uint8_t { none, open, claimed };

// Everything the front keeps for the process: the shim's one global.
struct Front {
  RealCalls real;
  std::atomic<int> ready{0};  // 0 not yet set up, 1 emulating, -1 passing through
  emulator::ImageFile* image = nullptr;
  emulator::SharedRunState* state = nullptr;
  int eventsFd = -1;
  std::array<std::atomic<FdUse>, kMaxFds> fds{};
  volatile sig_atomic_t inWrite = 0;
  volatile sig_atomic_t inEvents = 0;
  std::array<emulator::TraceEvent, kEventBuffer> events{};
  volatile std::size_t eventCount = 0;
  std::uint8_t control = 0x0C;
  const char* statePath = nullptr;
  emulator::GpioFront gpio;
};

constinit Front front;

RealCalls& real() {
  front.real.resolve();
  return front.real;
}

std::uint64_t now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t t =
      static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
  return t > front.state->startNanoseconds ? t - front.state->startNanoseconds : 0;
}

void say(const char* text) {
  if (real().write != nullptr) {
    [[maybe_unused]] const ssize_t n = real().write(2, text, std::strlen(text));
  }
}

void* mapFile(const char* path, std::size_t size, bool cloexec) {
  const int fd = real().open(path, O_RDWR | (cloexec ? O_CLOEXEC : 0));
  if (fd < 0) return nullptr;
  struct stat st {};
  void* map = nullptr;
  if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) == size) {
    map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) map = nullptr;
  }
  real().close(fd);
  return map;
}

// Maps the launcher's files on the first use of a parallel-port path.
bool emulating() {
  int r = front.ready.load();
  if (r != 0) return r > 0;
  const char* imagePath = std::getenv(emulator::kImageVariable);
  const char* statePath = std::getenv(emulator::kStateVariable);
  const char* eventsPath = std::getenv(emulator::kEventsVariable);
  bool ok = imagePath != nullptr && statePath != nullptr;
  if (!ok) say("at90s-emu: the emulated port's files cannot be used\n");
  if (ok) {
    front.image = static_cast<emulator::ImageFile*>(mapFile(imagePath, sizeof(emulator::ImageFile), true));
    front.state = static_cast<emulator::SharedRunState*>(
        mapFile(statePath, sizeof(emulator::SharedRunState), true));
    ok = front.image != nullptr && front.state != nullptr &&
         front.state->magic == emulator::kSharedRunStateMagic &&
         emulator::imageChip(*front.image) == front.state->emulation.chip &&
         (front.state->emulation.adapter != emulator::Adapter::gpio ||
          emulator::validGpioWiring(front.state->gpio.wiring));
    if (!ok) say("at90s-emu: the emulated port's files cannot be used\n");
  }
  front.statePath = statePath;
  if (ok && eventsPath != nullptr && *eventsPath != '\0') {
    front.eventsFd = real().open(eventsPath, O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  int expected = 0;
  front.ready.compare_exchange_strong(expected, ok ? 1 : -1);
  return front.ready.load() > 0;
}

// A failed or short append (a full disk) is kept in the run state, so the
// launcher can tell the trace is incomplete.
void writeEvents(const emulator::TraceEvent* events, std::size_t n) {
  if (n == 0) return;
  const std::size_t size = n * sizeof(emulator::TraceEvent);
  const ssize_t w = real().write(front.eventsFd, events, size);
  if (w == static_cast<ssize_t>(size)) return;
  const int error = w < 0 ? errno : ENOSPC;
  int none = 0;
  std::atomic_ref<std::int32_t>(front.state->traceError).compare_exchange_strong(none, error);
}

// The event buffer belongs to whoever set `inEvents`. A signal handler that
// finds it set has interrupted an append or a flush: it leaves the buffer
// alone and writes straight to the file (appends are atomic; the launcher
// sorts the events by time and drops exact repeats).
bool takeEvents() {
  if (front.inEvents != 0) return false;
  front.inEvents = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return true;
}

void giveEventsBack() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  front.inEvents = 0;
}

void flushHeldEvents() {
  writeEvents(front.events.data(), front.eventCount);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  front.eventCount = 0;
}

void flushEvents() {
  if (front.eventsFd < 0) return;
  if (!takeEvents()) {
    // What is in the buffer so far; the interrupted code may write it again.
    writeEvents(front.events.data(), front.eventCount);
    return;
  }
  flushHeldEvents();
  giveEventsBack();
}

void recordEvent(void*, const emulator::TraceEvent& event) {
  if (front.eventsFd < 0) return;
  if (!takeEvents()) {
    writeEvents(&event, 1);
    return;
  }
  if (front.eventCount >= kEventBuffer) flushHeldEvents();
  front.events[front.eventCount] = event;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  front.eventCount = front.eventCount + 1;
  giveEventsBack();
}

enum class PathKind { other, device, baseAddr, absent };

bool allDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

PathKind classify(const char* path) {
  if (path == nullptr) return PathKind::other;
  constexpr const char* kDevice = "/dev/parport";
  constexpr const char* kProc = "/proc/sys/dev/parport/parport";
  if (std::strncmp(path, kDevice, std::strlen(kDevice)) == 0) {
    const char* number = path + std::strlen(kDevice);
    if (!allDigits(number)) return PathKind::other;
    return std::strcmp(number, "0") == 0 ? PathKind::device : PathKind::absent;
  }
  if (std::strncmp(path, kProc, std::strlen(kProc)) == 0) {
    const char* rest = path + std::strlen(kProc);
    if (*rest < '0' || *rest > '9') return PathKind::other;
    return std::strcmp(rest, "0/base-addr") == 0 ? PathKind::baseAddr : PathKind::absent;
  }
  return PathKind::other;
}

bool isEmulated(int fd) {
  return fd >= 0 && fd < kMaxFds &&
         front.fds[static_cast<std::size_t>(fd)].load() != FdUse::none;
}

bool isGpio(int fd) { return emulator::ownsGpioFd(front.gpio, fd); }

int fail(int error) {
  errno = error;
  return -1;
}

// The base-addr entry's text: the base in decimal, a tab, 0 and a newline.
struct BaseAddrText {
  std::array<char, 16> text{};
  std::size_t length = 0;
};

BaseAddrText baseAddrText(std::uint16_t base) {
  BaseAddrText t;
  std::array<char, 5> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + base % 10);
    base = static_cast<std::uint16_t>(base / 10);
  } while (base != 0);
  while (n > 0) t.text[t.length++] = digits[--n];
  for (const char c : {'\t', '0', '\n'}) t.text[t.length++] = c;
  return t;
}

// An entry of a few bytes: a memory file holding the text, or where memory
// files are not allowed, the read end of a pipe that holds it.
int openText(const char* name, const char* text, std::size_t length, bool cloexec) {
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, name, cloexec ? MFD_CLOEXEC : 0U));
  if (fd >= 0) {
    if (real().write(fd, text, length) == static_cast<ssize_t>(length) &&
        ::lseek(fd, 0, SEEK_SET) == 0) {
      return fd;
    }
    real().close(fd);
  }
  int ends[2];
  if (::pipe2(ends, cloexec ? O_CLOEXEC : 0) != 0) return -1;
  const bool written = real().write(ends[1], text, length) == static_cast<ssize_t>(length);
  real().close(ends[1]);
  if (written) return ends[0];
  real().close(ends[0]);
  return fail(EIO);
}

int openBaseAddr(bool cloexec) {
  const BaseAddrText entry = baseAddrText(front.state->portBase);
  return openText("parport0-base-addr", entry.text.data(), entry.length, cloexec);
}

bool gpioAdapter() { return front.state->emulation.adapter == emulator::Adapter::gpio; }

void drivePins(const emulator::AdapterPins& pins);
bool chipMiso() { return front.state->emulation.miso; }

int openWithRealCall(const char* path, int flags, ...) { return real().open(path, flags); }
int closeWithRealCall(int fd) { return real().close(fd); }
constexpr emulator::GpioFrontCalls kGpioCalls{&openWithRealCall, &closeWithRealCall, &drivePins, &chipMiso};

// A GPIO path under a run with a GPIO adapter; `handled` false means "not ours".
int openGpio(const char* path, int flags, bool& handled) {
  const emulator::GpioPath kind = emulator::classifyGpioPath(path);
  handled = kind != emulator::GpioPath::other;
  if (!handled) return -1;
  if (!emulating() || !gpioAdapter() || kind == emulator::GpioPath::absent) return fail(ENOENT);
  const bool cloexec = (flags & O_CLOEXEC) != 0;
  if (kind == emulator::GpioPath::chip) return emulator::openGpioChip(front.gpio, kGpioCalls, front.statePath, flags);
  const char* text = emulator::gpioSysfsDevText();
  return openText("gpiochip0-dev", text, std::strlen(text), cloexec);
}

// stat, statx and access for a GPIO path: true when answered (in `result`).
bool statGpio(const char* path, struct stat* st, int& result, struct statx* stx = nullptr) {
  const emulator::GpioPath kind = emulator::classifyGpioPath(path);
  if (kind == emulator::GpioPath::other) return false;
  if (!emulating() || !gpioAdapter() || kind == emulator::GpioPath::absent) {
    result = fail(ENOENT);
  } else {
    if (st != nullptr) emulator::gpioStat(kind, *st);
    if (stx != nullptr) emulator::gpioStatx(kind, *stx);
    result = 0;
  }
  return true;
}

// Opens one of the emulated paths; `handled` false means "not ours".
// Without usable files the parallel-port paths look absent: a program run
// under the emulator never reaches a real port.
int openEmulated(const char* path, int flags, bool& handled) {
  const PathKind kind = classify(path);
  handled = kind != PathKind::other;
  if (!handled) return openGpio(path, flags, handled);
  if (!emulating() || gpioAdapter()) return fail(ENOENT);
  const bool cloexec = (flags & O_CLOEXEC) != 0;
  switch (kind) {
    case PathKind::absent:
      return fail(ENOENT);
    case PathKind::baseAddr:
      return openBaseAddr(cloexec);
    case PathKind::device: {
      const int fd = real().open(std::getenv(emulator::kImageVariable), O_RDWR | (cloexec ? O_CLOEXEC : 0));
      if (fd < 0) return -1;
      if (fd >= kMaxFds) {
        real().close(fd);
        return fail(EMFILE);
      }
      front.fds[static_cast<std::size_t>(fd)].store(FdUse::open);
      return fd;
    }
    case PathKind::other:
      break;
  }
  return -1;
}

// One write of the adapter's wires: the data register, or with `pins` a
// GPIO adapter's lines.
void driveAdapter(std::uint8_t value, const emulator::AdapterPins* pins) {
  emulator::Emulation model(front.state->emulation, front.image->memory);
  model.setTrace(&recordEvent, nullptr);
  if (front.inWrite != 0) {
    if (pins != nullptr) {
      model.recordPins(*pins, now());
    } else {
      model.recordData(value, now());
    }
    return;
  }
  front.inWrite = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (pins != nullptr) {
    model.writePins(*pins, now());
  } else {
    model.writeData(value, now());
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  front.inWrite = 0;
  // Between instructions the trace goes to the file, so a killed command
  // loses at most the changes of the instruction it was in.
  if (front.eventCount > 0 && front.state->emulation.bits == 0) flushEvents();
}

void writeData(std::uint8_t value) { driveAdapter(value, nullptr); }
void drivePins(const emulator::AdapterPins& pins) { driveAdapter(0, &pins); }

int portIoctl(int fd, unsigned long request, void* argument) {
  std::atomic<FdUse>& use = front.fds[static_cast<std::size_t>(fd)];
  const bool claimed = use.load() == FdUse::claimed;
  auto* byte = static_cast<unsigned char*>(argument);
  switch (request) {
    case PPCLAIM:
      use.store(FdUse::claimed);
      return 0;
    case PPRELEASE:
      if (claimed) use.store(FdUse::open);
      flushEvents();
      return 0;
    case PPEXCL:
      return 0;
    default:
      break;
  }
  if (!claimed) return fail(EINVAL);
  if (argument == nullptr && request != PPYIELD) return fail(EFAULT);
  switch (request) {
    case PPYIELD:
    case PPDATADIR:
    case PPSETMODE:
    case PPSETPHASE:
      return 0;
    case PPWDATA:
      writeData(*byte);
      return 0;
    case PPRDATA:
      *byte = front.state->emulation.data;
      return 0;
    case PPRSTATUS: {
      const emulator::Emulation model(front.state->emulation, front.image->memory);
      *byte = model.status(front.state->statusLayout);
      return 0;
    }
    case PPRCONTROL:
      *byte = front.control;
      return 0;
    case PPWCONTROL:
      front.control = *byte;
      return 0;
    default:
      return fail(EINVAL);
  }
}

int openWith(OpenFn next, const char* path, int flags, mode_t mode) {
  bool handled = false;
  const int fd = openEmulated(path, flags, handled);
  if (handled) return fd;
  return next(path, flags, mode);
}

int openatWith(OpenatFn next, int dirfd, const char* path, int flags, mode_t mode) {
  bool handled = false;
  if (path != nullptr && path[0] == '/') {
    const int fd = openEmulated(path, flags, handled);
    if (handled) return fd;
  }
  return next(dirfd, path, flags, mode);
}

mode_t modeArgument(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(args, int));
  return 0;
}

// A forked child starts with an empty event buffer: the parent writes its own.
void forgetEventsInChild() { front.eventCount = 0; }

__attribute__((constructor)) void resolveAtLoad() {
  front.real.resolve();
  ::pthread_atfork(nullptr, nullptr, &forgetEventsInChild);
}
__attribute__((destructor)) void flushAtExit() {
  if (front.ready.load() > 0) flushEvents();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openWith(real().open, path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openWith(real().open64 != nullptr ? real().open64 : real().open, path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  return openWith(real().open, path, flags, 0);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  return openWith(real().open64 != nullptr ? real().open64 : real().open, path, flags, 0);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openatWith(real().openat, dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  return openatWith(real().openat64 != nullptr ? real().openat64 : real().openat, dirfd, path,
                    flags, mode);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t size) {
  if (isEmulated(fd) || isGpio(fd)) return fail(EINVAL);
  return real().read(fd, buffer, size);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t size) {
  if (isEmulated(fd) || isGpio(fd)) return fail(EINVAL);
  return real().write(fd, buffer, size);
}

__attribute__((visibility("default"))) int close(int fd) {
  if (isEmulated(fd)) {
    front.fds[static_cast<std::size_t>(fd)].store(FdUse::none);
    flushEvents();
  }
  if (isGpio(fd)) emulator::gpioClosed(front.gpio, front.state->gpio, fd);
  return real().close(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (isEmulated(fd)) return portIoctl(fd, request, argument);
  if (isGpio(fd)) {
    return emulator::gpioIoctl(front.gpio, front.state->gpio, kGpioCalls, front.statePath, fd, request, argument);
  }
  return real().ioctl(fd, request, argument);
}

__attribute__((visibility("default"))) int stat(const char* path, struct stat* st) {
  int result = 0;
  return statGpio(path, st, result) ? result : real().stat(path, st);
}

__attribute__((visibility("default"))) int lstat(const char* path, struct stat* st) {
  int result = 0;
  return statGpio(path, st, result) ? result : real().lstat(path, st);
}

__attribute__((visibility("default"))) int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  int result = 0;
  if (statGpio(path, st, result)) return result;  // absolute paths only
  return real().fstatat(dirfd, path, st, flags);
}

__attribute__((visibility("default"))) int access(const char* path, int mode) {
  int result = 0;
  return statGpio(path, nullptr, result) ? result : real().access(path, mode);
}

__attribute__((visibility("default"))) int faccessat(int dirfd, const char* path, int mode, int flags) {
  int result = 0;
  if (statGpio(path, nullptr, result)) return result;  // absolute paths only
  return real().faccessat(dirfd, path, mode, flags);
}

__attribute__((visibility("default"))) int statx(int dirfd, const char* path, int flags, unsigned mask,
                                                  struct statx* stx) {
  int result = 0;
  if (statGpio(path, nullptr, result, stx)) return result;  // absolute paths only
  return real().statx(dirfd, path, flags, mask, stx);
}

// On this platform struct stat64 has the layout of struct stat.
static_assert(sizeof(struct stat64) == sizeof(struct stat));

__attribute__((visibility("default"))) int stat64(const char* path, struct stat64* st) {
  return stat(path, reinterpret_cast<struct stat*>(st));
}

__attribute__((visibility("default"))) int lstat64(const char* path, struct stat64* st) {
  return lstat(path, reinterpret_cast<struct stat*>(st));
}

__attribute__((visibility("default"))) int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

}  // extern "C"
