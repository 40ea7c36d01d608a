// SPDX-License-Identifier: MIT
#pragma once
// Whether the kernel would start a command in secure-execution mode, where
// the dynamic loader drops LD_PRELOAD and so the front: a set-user-ID file
// of another owner, a set-group-ID file of another group, or (for a user
// other than root) a file with capabilities. The command would then run on
// the machine's real devices, or find none, without a word.

#include <optional>
#include <string>
#include <sys/types.h>

namespace emulator::launcher {

// What the file is, as the decision needs it.
struct ProgramFile {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool capabilities = false;  // a security.capability attribute
};

// The reason, "set-user-ID" or the like, or nothing when the preload holds.
std::optional<std::string> secureExecution(const ProgramFile& file, uid_t realUser, gid_t realGroup);

// The command as execvp finds it (a name without '/' along PATH); nothing
// when it is not found, which the start then reports.
std::optional<std::string> commandFile(const std::string& command);

// The whole refusal line for the command, or nothing.
std::optional<std::string> preloadRefusal(const std::string& command);

}  // namespace emulator::launcher
