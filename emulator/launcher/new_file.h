// SPDX-License-Identifier: MIT
#pragma once
// Files that appear whole or not at all: the bytes go to a file in the
// target's folder that has no name yet (or, where the file system cannot
// make one, a hidden temporary name), and commit() puts it in place. A file
// never committed leaves nothing behind.

#include <optional>
#include <string>
#include <string_view>

namespace emulator::launcher {

// strerror of the current errno.
std::string errorText();

// Writes all bytes, through short writes and interruptions; errno set on
// failure (EIO for a write that makes no progress).
bool writeAll(int fd, const void* bytes, std::size_t size);

class NewFile {
 public:
  // Opens the future file of `path`; a message part ("reason") on failure.
  static std::optional<NewFile> create(const std::string& path, std::string& error);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  ~NewFile();

  bool write(std::string_view bytes, std::string& error);
  // Syncs the file and gives it its name: over an existing file when
  // `replace`, else failing with EEXIST when the name is taken.
  bool commit(bool replace, std::string& error);
  const std::string& path() const { return path_; }

 private:
  NewFile(std::string path, int fd, std::string temporary)
      : path_(std::move(path)), fd_(fd), temporary_(std::move(temporary)) {}
  bool linkInPlace(bool replace);

  std::string path_;
  int fd_ = -1;
  std::string temporary_;  // empty for a file without a name
};

}  // namespace emulator::launcher
