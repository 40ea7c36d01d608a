// SPDX-License-Identifier: MIT
#include "emulator/launcher/command.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "emulator/shared_run_state.h"

namespace emulator::launcher {

namespace {

// The command's process, for the signal handlers: the launcher's one
// process-wide slot.
volatile pid_t childPid = -1;

extern "C" void forwardSignal(int signalNumber) {
  if (childPid > 0) ::kill(childPid, signalNumber);
}

// SIGINT from the terminal reaches the command by itself (same process
// group); one sent by a process to the launcher alone is passed on.
extern "C" void forwardSentInterrupt(int signalNumber, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code <= 0 && childPid > 0) ::kill(childPid, signalNumber);
}

void installForwarding() {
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
}

[[noreturn]] void startInChild(char* const* argv, const CommandFiles& files, const std::string& preload,
                               pid_t launcher, const struct sigaction& pipeAction, int reportFd) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The launcher may have died before the line above took effect.
  if (::getppid() != launcher) ::_exit(128 + SIGTERM);
  ::setenv("LD_PRELOAD", preload.c_str(), 1);
  ::setenv(kImageVariable, files.image.c_str(), 1);
  ::setenv(kStateVariable, files.state.c_str(), 1);
  if (files.events.empty()) {
    ::unsetenv(kEventsVariable);
  } else {
    ::setenv(kEventsVariable, files.events.c_str(), 1);
  }
  ::sigaction(SIGPIPE, &pipeAction, nullptr);
  ::execvp(argv[0], argv);
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& command, const CommandFiles& files,
                         const struct sigaction& pipeAction) {
  std::string preload = files.front;
  if (const char* old = std::getenv("LD_PRELOAD"); old != nullptr && *old != '\0') {
    preload = std::string(old) + ":" + files.front;
  }
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  CommandResult result;
  // The child tells a failed exec through this pipe; a successful one
  // closes it.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result.startError = errno;
    return result;
  }
  const pid_t launcher = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    result.startError = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return result;
  }
  if (pid == 0) startInChild(argv.data(), files, preload, launcher, pipeAction, ends[1]);
  ::close(ends[1]);
  childPid = pid;
  installForwarding();
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(ends[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error)) {
    result.startError = error;
    return result;
  }
  result.started = true;
  result.waitStatus = status;
  return result;
}

int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

int notStartedStatus(int startError) { return startError == ENOENT || startError == ENOTDIR ? 127 : 126; }

}  // namespace emulator::launcher
