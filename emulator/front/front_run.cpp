// SPDX-License-Identifier: MIT
#include "emulator/front/front_run.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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
}

std::uint64_t FrontRun::now() const {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t t =
      static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
  return t > state_->startNanoseconds ? t - state_->startNanoseconds : 0;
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

void FrontRun::drive(std::uint8_t value, const AdapterPins* pins) {
  Emulation model(state_->emulation, image_->memory);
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
