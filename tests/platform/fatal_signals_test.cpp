// SPDX-License-Identifier: MIT
// The ending of the process by a signal: the registered cleanup actions run,
// then the signal's own default action ends the process. Each case runs in a
// child process, since it ends by the signal or changes dispositions.
#include "platform/fatal_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

// Where the child's actions report: the write end of a pipe.
int reportFd = -1;

void reportArgument(int argument) {
  const char mark = static_cast<char>('A' + argument);
  [[maybe_unused]] const ssize_t n = ::write(reportFd, &mark, 1);
}

struct ChildEnd {
  int status = 0;        // the wait status
  std::string reported;  // what its actions and body wrote to the pipe
};

// Runs `body` in a child without core dumps; its exit code is 0 unless the
// body says otherwise.
ChildEnd runChild(const std::function<int()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    reportFd = fds[1];
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::_exit(body());
  }
  ::close(fds[1]);
  ChildEnd end;
  char buffer[64];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    end.reported.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &end.status, 0);
  return end;
}

void say(const char* text) {
  [[maybe_unused]] const ssize_t n = ::write(reportFd, text, std::char_traits<char>::length(text));
}

struct SignalCase {
  const char* name;
  int signalNumber;
};

class EndingSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, RunsTheActionsThenEndsByTheSignal) {
  const int s = GetParam().signalNumber;
  const ChildEnd end = runChild([s] {
    platform::registerCleanup(reportArgument, 1);
    const int gone = platform::registerCleanup(reportArgument, 2);
    platform::registerCleanup(reportArgument, 3);
    platform::unregisterCleanup(gone);
    ::kill(::getpid(), s);
    say("survived");
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(end.status)) << "status " << end.status << ", " << end.reported;
  EXPECT_EQ(WTERMSIG(end.status), s);
  // Each registered action once, the unregistered one never, nothing after.
  EXPECT_EQ(end.reported, "BD");
}

std::vector<SignalCase> catchableSignals() {
  std::vector<SignalCase> cases{
      {"Interrupt", SIGINT},    {"Terminate", SIGTERM},     {"HangUp", SIGHUP},
      {"Quit", SIGQUIT},        {"Alarm", SIGALRM},         {"User1", SIGUSR1},
      {"User2", SIGUSR2},       {"CpuLimit", SIGXCPU},      {"VirtualAlarm", SIGVTALRM},
      {"Profiling", SIGPROF},   {"Poll", SIGPOLL},          {"BadSystemCall", SIGSYS},
      {"Abort", SIGABRT},       {"Trap", SIGTRAP},          {"Power", SIGPWR},
      {"StackFault", SIGSTKFLT}, {"RealTimeFirst", SIGRTMIN}, {"RealTimeLast", SIGRTMAX}};
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer build keeps its own handlers for these.
  cases.insert(cases.end(), {{"Segmentation", SIGSEGV},
                             {"Bus", SIGBUS},
                             {"FloatingPoint", SIGFPE},
                             {"IllegalInstruction", SIGILL}});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Catchable, EndingSignal, testing::ValuesIn(catchableSignals()),
                         testsupport::CaseName{});

TEST(FatalSignals, ActionsRunOnceWhenTheSecondSignalComesFromAnAction) {
  const ChildEnd end = runChild([] {
    platform::registerCleanup(
        [](int) {
          ::kill(::getpid(), SIGTERM);
          say("first");
        },
        0);
    platform::registerCleanup(reportArgument, 0);
    ::kill(::getpid(), SIGINT);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGINT);
  EXPECT_EQ(end.reported, "firstA");
}

TEST(FatalSignals, WithoutActionsTheSignalStillEndsTheProcess) {
  const ChildEnd end = runChild([] {
    platform::installFatalSignalHandling();
    ::kill(::getpid(), SIGUSR1);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGUSR1);
}

TEST(FatalSignals, ABrokenPipeAndTheFileSizeLimitFailTheWriteInstead) {
  testsupport::TempFolder folder;
  const std::string file = (folder.path() / "big").string();
  const ChildEnd end = runChild([&file] {
    platform::registerCleanup(reportArgument, 0);
    int fds[2];
    if (::pipe(fds) != 0) return 2;
    ::close(fds[0]);
    const bool pipeFailed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
    const rlimit small{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &small);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    const bool sizeFailed =
        ::write(fd, "12345678", 8) == 4 && ::write(fd, "9", 1) < 0 && errno == EFBIG;
    say(pipeFailed ? "EPIPE " : "pipe? ");
    say(sizeFailed ? "EFBIG" : "size?");
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
  // No action ran: the process went on.
  EXPECT_EQ(end.reported, "EPIPE EFBIG");
}

TEST(FatalSignals, ASignalIgnoredAtTheStartIsHandledAllTheSame) {
  // As a shell starts a background job: SIGINT and SIGQUIT ignored.
  const ChildEnd end = runChild([] {
    ::signal(SIGINT, SIG_IGN);
    platform::registerCleanup(reportArgument, 0);
    ::kill(::getpid(), SIGINT);
    say("went on");
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGINT);
  EXPECT_EQ(end.reported, "A");
}

TEST(FatalSignals, TheTableRefusesAnActionWhenFull) {
  const ChildEnd end = runChild([] {
    int last = -1;
    for (std::size_t i = 0; i < platform::kMaxCleanupActions; ++i) {
      last = platform::registerCleanup(reportArgument, 0);
      if (last < 0) return 2;
    }
    if (platform::registerCleanup(reportArgument, 1) != -1) return 3;
    platform::unregisterCleanup(last);
    if (platform::registerCleanup(reportArgument, 1) != last) return 4;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
}

}  // namespace
