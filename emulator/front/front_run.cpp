// SPDX-License-Identifier: MIT
#include "emulator/front/front_run.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "emulator/adapters/gpio_chip.h"

namespace emulator {

namespace {

template <typename Fn>
Fn nextSymbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void RealCalls::resolve() {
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
  opendir = nextSymbol<OpendirFn>("opendir");
  readdir = nextSymbol<ReaddirFn>("readdir");
  readdir64 = nextSymbol<Readdir64Fn>("readdir64");
  closedir = nextSymbol<ClosedirFn>("closedir");
}

std::uint64_t FrontRun::now() const {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t t =
      static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
  return t > state_->startNanoseconds ? t - state_->startNanoseconds : 0;
}

void FrontRun::elapse(std::uint64_t nanoseconds) const {
  const std::uint64_t until = now() + nanoseconds;
  // Sleep through all but the last 100 us, then watch the clock.
  constexpr std::uint64_t kSpin = 100'000;
  while (true) {
    const std::uint64_t t = now();
    if (t >= until) return;
    if (until - t > kSpin) {
      const std::uint64_t sleep = until - t - kSpin;
      timespec ts{static_cast<time_t>(sleep / 1'000'000'000ULL), static_cast<long>(sleep % 1'000'000'000ULL)};
      ::nanosleep(&ts, nullptr);
    }
  }
}

void FrontRun::say(const char* text) {
  if (real().write != nullptr) {
    [[maybe_unused]] const ssize_t n = real().write(2, text, std::strlen(text));
  }
}

void* FrontRun::mapFile(const char* path, std::size_t size, bool cloexec) {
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

std::size_t FrontRun::currentBoard() const {
  const BoardChanges& b = state_->emulation.boards;
  return b.current < boardCount_ ? b.current : boardCount_ - 1;
}

bool FrontRun::mapBoard(const char* path) {
  if (boardCount_ >= boards_.size()) return false;
  auto* board = static_cast<ImageFile*>(mapFile(path, sizeof(ImageFile), true));
  if (board == nullptr || imageChip(*board) != state_->emulation.chip) return false;
  boards_[boardCount_++] = &board->memory;
  return true;
}

// The list holds absolute paths, each ended by a NUL; read in pieces, so
// nothing is allocated.
bool FrontRun::mapBoards(const char* listPath) {
  const int fd = real().open(listPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static std::array<char, PATH_MAX> path{};
  std::array<char, 512> chunk{};
  std::size_t length = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = real().read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = ok && n == 0 && length == 0;
      break;
    }
    for (ssize_t i = 0; i < n && ok; ++i) {
      const char c = chunk[static_cast<std::size_t>(i)];
      if (length >= path.size()) {
        ok = false;
      } else if ((path[length++] = c) == '\0') {
        ok = mapBoard(path.data());
        length = 0;
      }
    }
  }
  real().close(fd);
  return ok && boardCount_ == state_->emulation.boards.count;
}

bool FrontRun::emulating() {
  int r = ready_.load();
  if (r != 0) return r > 0;
  const char* imagePath = std::getenv(kImageVariable);
  const char* statePath = std::getenv(kStateVariable);
  const char* eventsPath = std::getenv(kEventsVariable);
  bool ok = imagePath != nullptr && statePath != nullptr;
  if (!ok) say("at90s-emu: the emulated port's files cannot be used\n");
  if (ok) {
    image_ = static_cast<ImageFile*>(mapFile(imagePath, sizeof(ImageFile), true));
    state_ = static_cast<SharedRunState*>(mapFile(statePath, sizeof(SharedRunState), true));
    ok = image_ != nullptr && state_ != nullptr && state_->magic == kSharedRunStateMagic &&
         imageChip(*image_) == state_->emulation.chip &&
         (state_->emulation.adapter != Adapter::gpio || validGpioChipWiring(state_->gpio.wiring));
    if (ok) {
      boards_[0] = &image_->memory;
      boardCount_ = 1;
      const char* boardsPath = std::getenv(kBoardsVariable);
      if (boardsPath != nullptr && *boardsPath != '\0') {
        ok = mapBoards(boardsPath);
      } else {
        ok = state_->emulation.boards.count <= 1;
      }
    }
    if (!ok) say("at90s-emu: the emulated port's files cannot be used\n");
  }
  statePath_ = statePath;
  if (ok && eventsPath != nullptr && *eventsPath != '\0') {
    eventsFd_ = real().open(eventsPath, O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  int expected = 0;
  ready_.compare_exchange_strong(expected, ok ? 1 : -1);
  return ready_.load() > 0;
}

// A failed or short append (a full disk) is kept in the run state, so the
// launcher can tell the trace is incomplete.
void FrontRun::writeEvents(const TraceEvent* events, std::size_t n) {
  if (n == 0) return;
  const std::size_t size = n * sizeof(TraceEvent);
  const ssize_t w = real().write(eventsFd_, events, size);
  if (w == static_cast<ssize_t>(size)) return;
  const int error = w < 0 ? errno : ENOSPC;
  int none = 0;
  std::atomic_ref<std::int32_t>(state_->traceError).compare_exchange_strong(none, error);
}

// The event buffer belongs to whoever set `inEvents_`. A signal handler
// that finds it set has interrupted an append or a flush: it leaves the
// buffer alone and writes straight to the file (appends are atomic; the
// launcher sorts the events by time and drops exact repeats).
bool FrontRun::takeEvents() {
  if (inEvents_ != 0) return false;
  inEvents_ = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return true;
}

void FrontRun::giveEventsBack() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  inEvents_ = 0;
}

void FrontRun::flushHeldEvents() {
  writeEvents(events_.data(), eventCount_);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  eventCount_ = 0;
}

void FrontRun::flushEvents() {
  if (eventsFd_ < 0) return;
  if (!takeEvents()) {
    // What is in the buffer so far; the interrupted code may write it again.
    writeEvents(events_.data(), eventCount_);
    return;
  }
  flushHeldEvents();
  giveEventsBack();
}

void FrontRun::flushAtExit() {
  if (ready_.load() > 0) flushEvents();
}

void FrontRun::recordEvent(void* context, const TraceEvent& event) {
  static_cast<FrontRun*>(context)->record(event);
}

void FrontRun::record(const TraceEvent& event) {
  if (eventsFd_ < 0) return;
  if (!takeEvents()) {
    writeEvents(&event, 1);
    return;
  }
  if (eventCount_ >= kEventBuffer) flushHeldEvents();
  events_[eventCount_] = event;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  eventCount_ = eventCount_ + 1;
  giveEventsBack();
}

void FrontRun::drive(std::uint8_t value, const WireLevels* pins) {
  Emulation model(state_->emulation, boards_.data());
  model.setTrace(&recordEvent, this);
  if (inWrite_ != 0) {
    if (pins != nullptr) {
      model.recordPins(*pins, now());
    } else {
      model.recordData(value, now());
    }
    return;
  }
  inWrite_ = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (pins != nullptr) {
    model.writePins(*pins, now());
  } else {
    model.writeData(value, now());
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  inWrite_ = 0;
  // Between instructions the trace goes to the file, so a killed command
  // loses at most the changes of the instruction it was in.
  if (eventCount_ > 0 && state_->emulation.bits == 0) flushEvents();
}

}  // namespace emulator
