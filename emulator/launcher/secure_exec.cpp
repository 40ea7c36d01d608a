// SPDX-License-Identifier: MIT
#include "emulator/launcher/secure_exec.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/printable_text.h"

namespace emulator::launcher {

std::optional<std::string> secureExecution(const ProgramFile& file, uid_t realUser, gid_t realGroup) {
  if ((file.mode & S_ISUID) != 0 && file.owner != realUser) return "set-user-ID";
  // Without group execute permission the bit means mandatory locking instead.
  if ((file.mode & S_ISGID) != 0 && (file.mode & S_IXGRP) != 0 && file.group != realGroup) return "set-group-ID";
  if (file.capabilities && realUser != 0) return "given file capabilities";
  return std::nullopt;
}

std::optional<std::string> commandFile(const std::string& command) {
  if (command.find('/') != std::string::npos) return command;
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + command;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

std::optional<std::string> preloadRefusal(const std::string& command) {
  const std::optional<std::string> file = commandFile(command);
  struct stat st {};
  if (!file || ::stat(file->c_str(), &st) != 0) return std::nullopt;
  ProgramFile program{st.st_mode, st.st_uid, st.st_gid,
                      ::getxattr(file->c_str(), "security.capability", nullptr, 0) >= 0};
  const std::optional<std::string> reason = secureExecution(program, ::getuid(), ::getgid());
  if (!reason) return std::nullopt;
  return "at90s-emu: " + platform::printableText(*file) + " is " + *reason +
         ": the kernel starts it in secure-execution mode, which drops the emulator's preloaded front, so it "
         "would not see the emulated adapter; run a copy of it without the bit or the capabilities";
}

}  // namespace emulator::launcher
