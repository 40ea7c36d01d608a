// SPDX-License-Identifier: MIT
#pragma once
// The launcher's output files (--trace, --report, --save-flash,
// --save-eeprom), opened before the command starts. A new file, or an
// existing regular one, appears whole: it is written to a temporary beside
// it and renamed over it (over a symbolic link's target, not the link). An
// existing file that is not a regular file (a character device, a FIFO, a
// socket, also behind a symbolic link such as /dev/stdout) is written in
// place and never replaced. A folder and a block device are refused.

#include <optional>
#include <string>
#include <string_view>

#include "emulator/launcher/new_file.h"

namespace emulator::launcher {

// Looks at the first bytes of an existing regular file: empty when it may
// be replaced, else why not ("the file exists and is not a report").
using ReplaceCheck = std::string (*)(std::string_view start);

class OutputFile {
 public:
  // `error` is a message part ("reason") on failure. A FIFO blocks here
  // until it has a reader, as a shell's redirection does.
  static std::optional<OutputFile> open(const std::string& path, ReplaceCheck check, std::string& error);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();

  bool write(std::string_view bytes, std::string& error);
  // Puts a new or regular file in place; closes one written in place.
  bool commit(std::string& error);
  // The path as given.
  const std::string& path() const { return path_; }

 private:
  OutputFile(std::string path, std::optional<NewFile> file, int fd)
      : path_(std::move(path)), file_(std::move(file)), fd_(fd) {}

  std::string path_;
  std::optional<NewFile> file_;  // a new or regular file
  int fd_ = -1;                  // a file written in place
};

// Whether two paths name one file: the same file when both exist, else the
// same place once the folder's symbolic links (and those of the name
// itself) are followed.
bool sameFile(const std::string& a, const std::string& b);

// Whether the path names an existing file that is not a regular file or a
// folder: one written in place, which several outputs may share.
bool writtenInPlace(const std::string& path);

}  // namespace emulator::launcher
