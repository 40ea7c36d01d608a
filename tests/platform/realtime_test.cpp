// SPDX-License-Identifier: MIT
// Real-time scheduling and locked memory only where the process may take
// them: the decision against a table of limits and capabilities on fake
// calls, then the kernel's own answer in child processes.
#include "platform/realtime.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

using platform::Policy;

constexpr std::uint64_t kMiB = 1ULL << 20;

// What the process is allowed and how the calls answer.
struct Grants {
  Policy policy = Policy::normal;
  std::uint64_t rtprio = 0;
  bool sysNice = false;
  std::uint64_t memlock = 8 * kMiB;
  bool ipcLock = false;
  std::optional<std::uint64_t> addressSpace = 6 * kMiB;
  bool fifoWorks = true;
  bool lockWorks = true;
  bool slackWorks = true;
};

class FakeRealTimeCalls final : public platform::RealTimeCalls {
 public:
  explicit FakeRealTimeCalls(const Grants& grants) : grants_(grants) {}
  bool setTimerSlack(unsigned long nanoseconds) override {
    slack = nanoseconds;
    return grants_.slackWorks;
  }
  Policy policy() override { return grants_.policy; }
  std::uint64_t softLimit(platform::Limit limit) override {
    return limit == platform::Limit::realTimePriority ? grants_.rtprio : grants_.memlock;
  }
  bool capable(platform::Capability capability) override {
    return capability == platform::Capability::sysNice ? grants_.sysNice : grants_.ipcLock;
  }
  std::optional<std::uint64_t> addressSpaceBytes() override { return grants_.addressSpace; }
  bool setFifo(int priority) override {
    fifoPriority = priority;
    return grants_.fifoWorks;
  }
  bool lockAllMemory() override {
    ++locks;
    return grants_.lockWorks;
  }

  std::optional<unsigned long> slack;
  std::optional<int> fifoPriority;
  int locks = 0;

 private:
  Grants grants_;
};

struct Case {
  const char* name;
  Grants grants;
  bool switches;  // setFifo is called
  bool locks;     // lockAllMemory is called
  bool realTime;
  bool locked;
};

Grants with(const std::function<void(Grants&)>& change) {
  Grants grants;
  change(grants);
  return grants;
}

TEST(EnterRealTime, TakesOnlyWhatTheLimitsAndCapabilitiesAllow) {
  const std::uint64_t exact = 6 * kMiB + platform::kLockHeadroomBytes;
  const Case cases[] = {
      {"rtprio 0, no capability", Grants{}, false, false, false, false},
      {"rtprio 1, memlock 8 MiB: too little to lock",
       with([](Grants& g) { g.rtprio = 1; }), true, false, true, false},
      {"rtprio 99 still takes the lowest priority",
       with([](Grants& g) { g.rtprio = 99; }), true, false, true, false},
      {"rtprio unlimited", with([](Grants& g) { g.rtprio = platform::kUnlimited; }), true, false,
       true, false},
      {"CAP_SYS_NICE with rtprio 0", with([](Grants& g) { g.sysNice = true; }), true, false, true,
       false},
      {"CAP_SYS_NICE and CAP_IPC_LOCK (root)",
       with([](Grants& g) { g.sysNice = g.ipcLock = true; }), true, true, true, true},
      {"memlock unlimited", with([](Grants& g) { g.rtprio = 1; g.memlock = platform::kUnlimited; }),
       true, true, true, true},
      {"memlock leaves exactly the headroom",
       with([&](Grants& g) { g.rtprio = 1; g.memlock = exact; }), true, true, true, true},
      {"memlock one byte short of the headroom",
       with([&](Grants& g) { g.rtprio = 1; g.memlock = exact - 1; }), true, false, true, false},
      {"memlock below the headroom alone",
       with([](Grants& g) { g.rtprio = 1; g.memlock = platform::kLockHeadroomBytes - 1; g.addressSpace = 0; }),
       true, false, true, false},
      {"address space unknown", with([](Grants& g) { g.sysNice = g.ipcLock = true; g.addressSpace.reset(); }),
       true, false, true, false},
      {"address space of a sanitizer's shadow",
       with([](Grants& g) { g.sysNice = g.ipcLock = true; g.addressSpace = 20ULL << 40; }), true,
       false, true, false},
      {"address space at the lockable size",
       with([](Grants& g) { g.sysNice = g.ipcLock = true; g.addressSpace = platform::kLockableBytes; }),
       true, true, true, true},
      {"address space one byte over the lockable size",
       with([](Grants& g) { g.sysNice = g.ipcLock = true; g.addressSpace = platform::kLockableBytes + 1; }),
       true, false, true, false},
      {"memlock granted without rtprio: nothing",
       with([](Grants& g) { g.memlock = platform::kUnlimited; g.ipcLock = true; }), false, false,
       false, false},
      {"sched_setscheduler refused: nothing changes",
       with([](Grants& g) { g.sysNice = g.ipcLock = true; g.fifoWorks = false; }), true, false,
       false, false},
      {"mlockall refused: real-time, unlocked",
       with([](Grants& g) { g.sysNice = g.ipcLock = true; g.lockWorks = false; }), true, true, true,
       false},
      {"started at SCHED_FIFO (chrt -f 50): kept, locked where allowed",
       with([](Grants& g) { g.policy = Policy::fifo; g.ipcLock = true; }), false, true, true, true},
      {"started at SCHED_RR without grants: kept, unlocked",
       with([](Grants& g) { g.policy = Policy::roundRobin; }), false, false, true, false},
      {"started at SCHED_BATCH or SCHED_IDLE: left alone",
       with([](Grants& g) { g.policy = Policy::other; g.sysNice = g.ipcLock = true; }), false, false,
       false, false},
      {"policy unreadable: left alone",
       with([](Grants& g) { g.policy = Policy::unknown; g.sysNice = g.ipcLock = true; }), false,
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRealTimeCalls calls(c.grants);
    const platform::RealTimeState state = platform::enterRealTime(calls);
    EXPECT_EQ(calls.slack, 1UL);
    EXPECT_TRUE(state.fineTimerSlack);
    EXPECT_EQ(calls.fifoPriority.has_value(), c.switches);
    EXPECT_EQ(calls.fifoPriority.value_or(1), 1);
    EXPECT_EQ(calls.locks, c.locks ? 1 : 0);
    EXPECT_EQ(state.realTime, c.realTime);
    EXPECT_EQ(state.memoryLocked, c.locked);
  }
}

TEST(EnterRealTime, AFailedTimerSlackChangesNothingElse) {
  FakeRealTimeCalls calls(with([](Grants& g) { g.sysNice = g.ipcLock = true; g.slackWorks = false; }));
  const platform::RealTimeState state = platform::enterRealTime(calls);
  EXPECT_FALSE(state.fineTimerSlack);
  EXPECT_TRUE(state.realTime);
  EXPECT_TRUE(state.memoryLocked);
}

// ------------------------------------------------------ the kernel's answer

std::string statusValue(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return line.substr(line.find_first_not_of(" \t", prefix.size()));
  }
  return "?";
}

std::string timerSlack() {
  std::ifstream in("/proc/self/timerslack_ns");
  std::string value;
  in >> value;
  return value;
}

// Drops CAP_SYS_NICE from this process's effective set.
bool dropSysNice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_SYS_NICE / 32].effective &= ~(1U << (CAP_SYS_NICE % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child; its exit code is its verdict, 0 for a pass, and a
// failure's line goes to the pipe.
std::string inChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string failure = body();
    [[maybe_unused]] const ssize_t n = ::write(fds[1], failure.data(), failure.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string failure;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure += " (child did not exit cleanly)";
  return failure;
}

TEST(EnterRealTime, WithoutTheGrantsTheKernelShowsNothingChanged) {
  const std::string failure = inChild([]() -> std::string {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_RTPRIO, &none) != 0) return "setrlimit failed";
    if (!dropSysNice()) return "capset failed";
    const platform::RealTimeState state = platform::enterRealTime(platform::systemRealTimeCalls());
    if (state.realTime || state.memoryLocked) return "claims real-time or locked memory";
    if (!state.fineTimerSlack) return "timer slack not set";
    if (::sched_getscheduler(0) != SCHED_OTHER) return "the policy changed";
    if (statusValue("VmLck") != "0 kB") return "memory locked: " + statusValue("VmLck");
    if (timerSlack() != "1") return "timer slack is " + timerSlack();
    return "";
  });
  EXPECT_EQ(failure, "");
}

TEST(EnterRealTime, GrantedTheKernelRunsItAtTheLowestFifoPriority) {
  if (!platform::systemRealTimeCalls().capable(platform::Capability::sysNice) &&
      platform::systemRealTimeCalls().softLimit(platform::Limit::realTimePriority) == 0) {
    GTEST_SKIP() << "neither CAP_SYS_NICE nor an RLIMIT_RTPRIO here";
  }
  const std::string failure = inChild([]() -> std::string {
    const platform::RealTimeState state = platform::enterRealTime(platform::systemRealTimeCalls());
    if (!state.realTime) return "not real-time";
    const int policy = ::sched_getscheduler(0);
    if (policy != (SCHED_FIFO | SCHED_RESET_ON_FORK)) return "policy " + std::to_string(policy);
    sched_param parameter{};
    if (::sched_getparam(0, &parameter) != 0 || parameter.sched_priority != 1) {
      return "priority " + std::to_string(parameter.sched_priority);
    }
    const bool locked = statusValue("VmLck") != "0 kB";
    if (locked != state.memoryLocked) return "VmLck " + statusValue("VmLck") + " disagrees";
    // A fork starts at the ordinary policy again.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(::sched_getscheduler(0) == SCHED_OTHER ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "a fork kept SCHED_FIFO";
    return "";
  });
  EXPECT_EQ(failure, "");
}

// Real time begins with the first adapter held, once; a refused opening
// and a run that opens none leave the process as it was.
TEST(RealTimeAdapters, EnterWithTheFirstAdapterHeld) {
  struct NoPins final : platform::AdapterPins {
    void set(const platform::PinLevels&) override {}
    bool miso() override { return false; }
  };
  struct Adapters final : platform::AdapterAccess {
    bool refuse = true;
    platform::AdapterOpening open(std::uint16_t) override {
      if (refuse) return {nullptr, nullptr, "no port"};
      return {std::make_unique<NoPins>(), nullptr, {}};
    }
  };
  auto inner = std::make_unique<Adapters>();
  Adapters& adapters = *inner;
  FakeRealTimeCalls calls(with([](Grants& g) { g.sysNice = true; }));
  platform::RealTimeAdapters realTime(std::move(inner), calls);
  EXPECT_FALSE(realTime.open(0x0378).opened());
  EXPECT_FALSE(calls.fifoPriority);
  EXPECT_FALSE(calls.slack);
  adapters.refuse = false;
  EXPECT_TRUE(realTime.open(0x0378).opened());
  EXPECT_EQ(calls.fifoPriority, 1);
  EXPECT_EQ(calls.slack, 1UL);
  calls.fifoPriority.reset();
  EXPECT_TRUE(realTime.open(0x0278).opened());
  EXPECT_FALSE(calls.fifoPriority);  // not a second time
}

}  // namespace
