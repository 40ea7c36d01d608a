// SPDX-License-Identifier: MIT
#include "platform/realtime.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace platform {

namespace {

class SystemRealTimeCalls final : public RealTimeCalls {
 public:
  bool setTimerSlack(unsigned long nanoseconds) override {
    return ::prctl(PR_SET_TIMERSLACK, nanoseconds, 0UL, 0UL, 0UL) == 0;
  }
  Policy policy() override {
    const int policy = ::sched_getscheduler(0);
    if (policy < 0) return Policy::unknown;
    switch (policy & ~SCHED_RESET_ON_FORK) {
      case SCHED_OTHER: return Policy::normal;
      case SCHED_FIFO: return Policy::fifo;
      case SCHED_RR: return Policy::roundRobin;
      default: return Policy::other;
    }
  }
  std::uint64_t softLimit(Limit which) override {
    rlimit limit{};
    const int resource = which == Limit::realTimePriority ? RLIMIT_RTPRIO : RLIMIT_MEMLOCK;
    if (::getrlimit(resource, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    return limit.rlim_cur;
  }
  bool capable(Capability capability) override {
    // capget directly: the only capability question the programs ask.
    const unsigned index = capability == Capability::sysNice ? CAP_SYS_NICE : CAP_IPC_LOCK;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return ((data[index / 32].effective >> (index % 32)) & 1U) != 0;
  }
  std::optional<std::uint64_t> addressSpaceBytes() override {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!(statm >> pages) || pageSize <= 0) return std::nullopt;
    return pages * static_cast<std::uint64_t>(pageSize);
  }
  bool setFifo(int priority) override {
    sched_param parameter{};
    parameter.sched_priority = priority;
    return ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0;
  }
  bool lockAllMemory() override { return ::mlockall(MCL_CURRENT | MCL_FUTURE) == 0; }
};

bool mayLockMemory(RealTimeCalls& calls) {
  const std::optional<std::uint64_t> size = calls.addressSpaceBytes();
  if (!size || *size > kLockableBytes) return false;
  if (calls.capable(Capability::ipcLock)) return true;
  const std::uint64_t limit = calls.softLimit(Limit::lockedMemory);
  return limit == kUnlimited || (limit >= kLockHeadroomBytes && limit - kLockHeadroomBytes >= *size);
}

bool maySchedule(RealTimeCalls& calls) {
  return calls.capable(Capability::sysNice) ||
         calls.softLimit(Limit::realTimePriority) >= static_cast<std::uint64_t>(kRealTimePriority);
}

}  // namespace

RealTimeCalls& systemRealTimeCalls() {
  static SystemRealTimeCalls calls;
  return calls;
}

RealTimeState enterRealTime(RealTimeCalls& calls) {
  RealTimeState state;
  state.fineTimerSlack = calls.setTimerSlack(1);
  const Policy policy = calls.policy();
  if (policy == Policy::fifo || policy == Policy::roundRobin) {
    state.realTime = true;
  } else if (policy == Policy::normal && maySchedule(calls)) {
    state.realTime = calls.setFifo(kRealTimePriority);
  }
  if (state.realTime && mayLockMemory(calls)) state.memoryLocked = calls.lockAllMemory();
  return state;
}

AdapterOpening RealTimeAdapters::open(std::uint16_t dataAddress) {
  AdapterOpening opened = inner_->open(dataAddress);
  if (opened.opened() && !entered_) {
    enterRealTime(calls_);
    entered_ = true;
  }
  return opened;
}

}  // namespace platform
