// SPDX-License-Identifier: MIT
#pragma once
// The run's private folder in TMPDIR: the shared run state, the trace's
// events and a temporary image. The launcher holds a lock on the folder for
// as long as it runs; a later launcher removes the folders whose lock
// nobody holds (left by a launcher that was killed).

#include <optional>
#include <string>

#include "emulator/chip/chip.h"
#include "emulator/front/shared_run_state.h"

namespace emulator::launcher {

class RunFolder {
 public:
  // Makes the folder in TMPDIR (made absolute; /tmp when unset), after
  // removing stale ones there. `error` is the whole message on failure.
  static std::optional<RunFolder> create(std::string& error);
  RunFolder(RunFolder&& other) noexcept;
  RunFolder& operator=(RunFolder&&) = delete;
  RunFolder(const RunFolder&) = delete;
  ~RunFolder();

  // Makes the run state file, its space reserved, and maps it (all zero:
  // the launcher's startRunState fills it).
  SharedRunState* mapState(std::string& error);
  // Makes the empty events file for a trace.
  bool makeEvents(std::string& error);

  std::string statePath() const { return path_ + "/state"; }
  std::string eventsPath() const { return path_ + "/events"; }
  std::string imagePath() const { return path_ + "/image"; }
  std::string boardsPath() const { return path_ + "/boards"; }

 private:
  RunFolder(std::string path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}

  std::string path_;
  int lockFd_ = -1;
  SharedRunState* state_ = nullptr;
};

}  // namespace emulator::launcher
