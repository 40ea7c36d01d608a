// SPDX-License-Identifier: MIT
#include "emulator/launcher/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace emulator::launcher {

namespace {

namespace fs = std::filesystem;

std::string folderOf(const std::string& path) {
  const fs::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// A unique hidden name next to `path`, made as an empty file.
int makeHidden(const std::string& path, std::string& name) {
  const fs::path p(path);
  const std::string pattern = (fs::path(folderOf(path)) / ("." + p.filename().string() + "-XXXXXX")).string();
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  const int fd = ::mkostemp(text.data(), O_CLOEXEC);
  if (fd >= 0) name = text.data();
  return fd;
}

mode_t defaultMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

bool writeAll(int fd, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string errorText() { return std::strerror(errno); }

std::optional<NewFile> NewFile::create(const std::string& path, std::string& error) {
  if (path.empty() || path.back() == '/') {
    errno = EISDIR;
    error = errorText();
    return std::nullopt;
  }
  const std::string folder = folderOf(path);
  // An unnamed file needs /proc to be linked in later.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) return NewFile(path, fd, {});
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error = errorText();
      return std::nullopt;
    }
  }
  std::string temporary;
  const int fd = makeHidden(path, temporary);
  if (fd < 0) {
    error = errorText();
    return std::nullopt;
  }
  ::fchmod(fd, defaultMode());
  return NewFile(path, fd, temporary);
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), temporary_(std::move(other.temporary_)) {
  other.fd_ = -1;
  other.temporary_.clear();
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  std::swap(path_, other.path_);
  std::swap(fd_, other.fd_);
  std::swap(temporary_, other.temporary_);
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool NewFile::write(std::string_view bytes, std::string& error) {
  if (writeAll(fd_, bytes.data(), bytes.size())) return true;
  error = errorText();
  return false;
}

bool NewFile::linkInPlace(bool replace) {
  if (temporary_.empty()) {
    const std::string self = procPath(fd_);
    if (!replace) return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0;
    // Linked under a hidden name first, then renamed over the old file.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string hidden;
      const int fd = makeHidden(path_, hidden);
      if (fd < 0) return false;
      ::close(fd);
      ::unlink(hidden.c_str());
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = hidden;
        break;
      }
      if (errno != EEXIST) return false;
    }
    if (temporary_.empty()) return false;
  }
  const int flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), static_cast<unsigned>(flags)) != 0) {
    return false;
  }
  temporary_.clear();
  return true;
}

bool NewFile::commit(bool replace, std::string& error) {
  bool ok = ::fsync(fd_) == 0;
  ok = ok && linkInPlace(replace);
  int failure = ok ? 0 : errno;
  if (::close(fd_) != 0 && ok) {
    failure = errno;
    ok = false;
  }
  fd_ = -1;
  if (!ok) error = std::strerror(failure);
  errno = failure;  // for a caller that tells EEXIST apart
  return ok;
}

}  // namespace emulator::launcher
