// SPDX-License-Identifier: MIT
#pragma once
// The --trace file: checked and opened before the command starts, written
// as a value change dump from the run's events when it ends, and put in
// place whole (a failed write leaves the old file, if any, untouched).

#include <cstdint>
#include <optional>
#include <string>

#include "emulator/launcher/output_file.h"

namespace emulator::launcher {

class TraceFile {
 public:
  // Refuses an existing regular file that is not a VCD trace, and a path
  // that cannot be written. `error` is the whole message.
  static std::optional<TraceFile> open(const std::string& path, std::string& error);

  // Writes the events (in the run's time, ended at `end`) and puts the
  // trace in place. `eventsError` is the first error the front met while
  // appending the events (0: none).
  bool finish(const std::string& eventsPath, int eventsError, std::uint64_t end, std::string& error);

 private:
  explicit TraceFile(OutputFile file) : file_(std::move(file)) {}
  OutputFile file_;
};

}  // namespace emulator::launcher
