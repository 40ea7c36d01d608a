// SPDX-License-Identifier: MIT
#pragma once
// The run as the preloaded front sees it: the C library's calls behind the
// front's, the launcher's files mapped shared (the chip image and the run
// state), the chip model driven in real time and the trace events on their
// way to the events file. Every device of the front works through it.
//
// The calls here may run inside a signal handler (the programs write the
// idle pattern from theirs): nothing allocates or locks. The devices' ioctls
// run with signals held (signals_held.h), so a handler's call never lands
// inside a chip-model step; a write of the wires that still interrupts
// another one (from a close or the exit's flush) only records the new levels.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "emulator/chip/emulation.h"
#include "emulator/chip/image.h"
#include "emulator/chip/records.h"
#include "emulator/front/shared_run_state.h"

namespace emulator {

// The C library's functions behind the front's, found with RTLD_NEXT.
struct RealCalls {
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
  using OpendirFn = DIR* (*)(const char*);
  using ReaddirFn = struct dirent* (*)(DIR*);
  using Readdir64Fn = struct dirent64* (*)(DIR*);
  using ClosedirFn = int (*)(DIR*);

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
  OpendirFn opendir = nullptr;
  ReaddirFn readdir = nullptr;
  Readdir64Fn readdir64 = nullptr;
  ClosedirFn closedir = nullptr;

  // Finds them all, once.
  void resolve();
};

class FrontRun {
 public:
  constexpr FrontRun() = default;
  FrontRun(const FrontRun&) = delete;
  FrontRun& operator=(const FrontRun&) = delete;

  RealCalls& real() {
    real_.resolve();
    return real_;
  }

  // Maps the launcher's files on the first use of an emulated path; false
  // (said once on stderr) when they cannot be used.
  bool emulating();
  // Whether the run's adapter is `adapter`; only while emulating().
  bool presents(Adapter adapter) const { return state_->emulation.adapter == adapter; }
  SharedRunState& state() { return *state_; }
  // The chip's memory: the image's, or the current board's of a batch.
  ChipMemory& memory() { return *boards_[currentBoard()]; }
  const char* statePath() const { return statePath_; }

  // One write of the adapter's wires on the chip model, now: the data
  // register, or a GPIO adapter's lines.
  void writeData(std::uint8_t value) { drive(value, nullptr); }
  void writePins(const WireLevels& pins) { drive(0, &pins); }
  // Waits `nanoseconds` of real time, never less: an emulated adapter's own
  // time (a USB transfer, its clock). Async-signal-safe.
  void elapse(std::uint64_t nanoseconds) const;

  // Writes the events held so far to the events file.
  void flushEvents();
  // At exit: the events held so far.
  void flushAtExit();
  // In a forked child: the parent writes the events it holds.
  void forgetEventsInChild() { eventCount_ = 0; }

 private:
  static constexpr std::size_t kEventBuffer = 512;

  std::uint64_t now() const;
  void say(const char* text);
  void* mapFile(const char* path, std::size_t size, bool cloexec);
  bool mapBoards(const char* listPath);
  bool mapBoard(const char* path);
  std::size_t currentBoard() const;
  void drive(std::uint8_t value, const WireLevels* pins);
  static void recordEvent(void* context, const TraceEvent& event);
  void record(const TraceEvent& event);
  void writeEvents(const TraceEvent* events, std::size_t n);
  bool takeEvents();
  void giveEventsBack();
  void flushHeldEvents();

  RealCalls real_;
  std::atomic<int> ready_{0};  // 0 not yet set up, 1 emulating, -1 passing through
  ImageFile* image_ = nullptr;
  // The chip's memory first (the image), then a batch's further boards.
  std::array<ChipMemory*, kMaxBoards> boards_{};
  std::size_t boardCount_ = 0;
  SharedRunState* state_ = nullptr;
  const char* statePath_ = nullptr;
  int eventsFd_ = -1;
  volatile sig_atomic_t inWrite_ = 0;
  volatile sig_atomic_t inEvents_ = 0;
  std::array<TraceEvent, kEventBuffer> events_{};
  volatile std::size_t eventCount_ = 0;
};

}  // namespace emulator
