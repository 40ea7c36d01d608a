// SPDX-License-Identifier: MIT
#pragma once
// Runs the command with the front preloaded and the run's files named in
// its environment, passes signals on, and waits for it.

#include <signal.h>

#include <string>
#include <vector>

namespace emulator::launcher {

struct CommandFiles {
  std::string front;
  std::string image;
  std::string state;
  std::string events;  // empty: no trace
};

struct CommandResult {
  bool started = false;
  int startError = 0;   // errno of the failed exec when not started
  int waitStatus = 0;   // as waitpid gives it, when started
};

// The command dies with the launcher (SIGTERM, so it can clean up).
// `pipeAction` is the caller's SIGPIPE disposition, given back to the command.
CommandResult runCommand(const std::vector<std::string>& command, const CommandFiles& files,
                         const struct sigaction& pipeAction);

// The launcher's exit status for a command that ran.
int exitStatusOf(int waitStatus);

// 127 for a command that was not found, 126 for one that could not be run.
int notStartedStatus(int startError);

}  // namespace emulator::launcher
