// SPDX-License-Identifier: MIT
#pragma once
// Real processes for the hardening tests: a command started in a folder of
// its own, in its own process group (as a shell starts a job), with its input
// from a file and its output and errors into one file.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hardening {

class Process {
 public:
  // Starts `argv` in `folder`, input from `inputFile`, output to `outputFile`
  // (both relative to the folder); with an `outputFd`, standard output goes
  // there instead and only the errors go to `outputFile`. No core files.
  Process(const std::vector<std::string>& argv, const std::filesystem::path& folder,
          const std::string& inputFile, const std::string& outputFile, int outputFd = -1);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The signal goes to the whole job, as a terminal's Ctrl-C does.
  void signalGroup(int signal) const;
  // The first process this one started (the program under the launcher), 0
  // when there is none.
  pid_t firstChild() const;
  // Waits for the end; the exit status, or 128 + the signal that ended it.
  int wait();
  bool ended() const { return ended_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

// Nanoseconds on the monotonic clock.
std::uint64_t nowNanoseconds();
void sleepNanoseconds(std::uint64_t ns);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The value of the last `key: value` line of a text, or "" when there is none.
std::string reportValue(const std::string& text, const std::string& key);

}  // namespace hardening
