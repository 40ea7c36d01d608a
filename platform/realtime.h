// SPDX-License-Identifier: MIT
#pragma once
// Real-time scheduling and locked memory where the user grants them, so a
// wait's wake-up preempts ordinary work and no page fault lands inside a bit.
//
// Contract of enterRealTime:
// - The thread's timer slack is set to 1 ns (PR_SET_TIMERSLACK), whatever
//   else happens: the sleeping part of a wait then wakes as close to its
//   deadline as the kernel can. It is inherited by threads created later.
// - From SCHED_OTHER the process switches to SCHED_FIFO at priority 1, the
//   lowest real-time priority, when it may: CAP_SYS_NICE in its effective
//   set, or a soft RLIMIT_RTPRIO of at least 1 (`@lp - rtprio 1` in
//   /etc/security/limits.d/). The switch resets on fork: a child starts at
//   the ordinary policy. A process started at SCHED_FIFO or SCHED_RR keeps
//   the policy and priority it was given; one started at any other policy
//   (SCHED_BATCH, SCHED_IDLE, SCHED_DEADLINE) is left as it is, and so is
//   its memory.
// - Once real-time, all its memory, present and future, is locked
//   (mlockall(MCL_CURRENT | MCL_FUTURE)) when it may lock any amount:
//   CAP_IPC_LOCK, or an unlimited soft RLIMIT_MEMLOCK, or one that leaves
//   kLockHeadroomBytes beyond the present address space, so a later
//   allocation never fails for the limit. An address space larger than
//   kLockableBytes, or one of unknown size, is never locked: it holds
//   reservations (a sanitizer's shadow memory) that locking would fill.
// - Where it may not, nothing changes, and nothing is ever printed. A
//   refused switch changes nothing either (the memory stays unlocked); a
//   refused lock leaves the process real-time with its memory as it was.
// - The kernel's real-time throttling (sched_rt_runtime_us, by default
//   950 ms of every second) leaves ordinary tasks their share, so even a
//   runaway spin at this priority cannot freeze the machine. Every spin of
//   the clock ends at its deadline in any case (platform/clock.h).

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/adapter_access.h"

namespace platform {

// Room a finite RLIMIT_MEMLOCK must leave beyond the address space before
// the memory is locked: far more than a run allocates after its start.
inline constexpr std::uint64_t kLockHeadroomBytes = 16ULL << 20;

// The largest address space that is locked; the programs need a few MiB.
inline constexpr std::uint64_t kLockableBytes = 256ULL << 20;

// A resource limit that is not limited.
inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

// The scheduling policy a process runs at.
enum class Policy {
  normal,      // SCHED_OTHER
  fifo,        // SCHED_FIFO
  roundRobin,  // SCHED_RR
  other,       // SCHED_BATCH, SCHED_IDLE, SCHED_DEADLINE
  unknown,     // it could not be read
};

enum class Limit {
  realTimePriority,  // RLIMIT_RTPRIO: the highest real-time priority allowed
  lockedMemory,      // RLIMIT_MEMLOCK, in bytes
};

enum class Capability {
  sysNice,  // CAP_SYS_NICE: any scheduling policy and priority
  ipcLock,  // CAP_IPC_LOCK: locking memory without limit
};

// The system calls enterRealTime makes, so tests can decide every case
// without privileges. The real table calls the kernel.
class RealTimeCalls {
 public:
  virtual ~RealTimeCalls() = default;
  // prctl(PR_SET_TIMERSLACK, nanoseconds): true when it took effect.
  virtual bool setTimerSlack(unsigned long nanoseconds) = 0;
  // sched_getscheduler(0).
  virtual Policy policy() = 0;
  // The soft limit of getrlimit, kUnlimited for RLIM_INFINITY, 0 when it
  // cannot be read.
  virtual std::uint64_t softLimit(Limit limit) = 0;
  // Whether the capability is in the effective set (capget).
  virtual bool capable(Capability capability) = 0;
  // The address space's size in bytes (/proc/self/statm), if known.
  virtual std::optional<std::uint64_t> addressSpaceBytes() = 0;
  // sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, priority):
  // true when it took effect.
  virtual bool setFifo(int priority) = 0;
  // mlockall(MCL_CURRENT | MCL_FUTURE): true when it took effect.
  virtual bool lockAllMemory() = 0;
};

RealTimeCalls& systemRealTimeCalls();

// What enterRealTime left in force.
struct RealTimeState {
  bool fineTimerSlack = false;  // the timer slack is 1 ns
  bool realTime = false;        // SCHED_FIFO or SCHED_RR
  bool memoryLocked = false;    // mlockall took effect
};

// The lowest SCHED_FIFO priority on Linux.
inline constexpr int kRealTimePriority = 1;

// Called once per process before the program's entry runs
// (runOnThisMachine).
RealTimeState enterRealTime(RealTimeCalls& calls);

// The adapters, entering real time when the first one is opened: the work
// with an adapter runs real-time from its first change of the lines, and a
// run that never holds one (quorvale /m, whose measurement spins for half a
// minute) stays an ordinary process.
class RealTimeAdapters final : public AdapterAccess {
 public:
  RealTimeAdapters(std::unique_ptr<AdapterAccess> inner, RealTimeCalls& calls)
      : inner_(std::move(inner)), calls_(calls) {}
  AdapterOpening open(std::uint16_t dataAddress) override;

 private:
  std::unique_ptr<AdapterAccess> inner_;
  RealTimeCalls& calls_;
  bool entered_ = false;
};

}  // namespace platform
