// SPDX-License-Identifier: MIT
#include "emulator/launcher/output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace emulator::launcher {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // as the kernel follows at most

std::string folderOf(const std::string& path) {
  const fs::path p(path);
  return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// The path with the symbolic links of its last part followed (dangling ones
// too), so that a rename replaces the link's target, not the link; errno
// set when that cannot be done.
std::optional<std::string> finalTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::array<char, 4096> target{};
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) == target.size()) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    const std::string link(target.data(), static_cast<std::size_t>(n));
    current = link.front() == '/' ? link : folderOf(current) + "/" + link;
  }
  errno = ELOOP;
  return std::nullopt;
}

// A socket is reached through the launcher's own descriptor of it (a
// socket behind /dev/stdout cannot be opened), else by connecting to it.
int openSocket(const std::string& path, const struct stat& st) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat own {};
    if (::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) {
      return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// The first bytes of an existing regular file, for its check.
std::optional<std::string> startOf(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errorText();
    return std::nullopt;
  }
  std::array<char, 64> start{};
  const ssize_t n = ::read(fd, start.data(), start.size());
  if (n < 0) error = errorText();
  ::close(fd);
  if (n < 0) return std::nullopt;
  return std::string(start.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::optional<OutputFile> OutputFile::open(const std::string& path, ReplaceCheck check, std::string& error) {
  struct stat st {};
  if (!path.empty() && path.back() != '/' && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      error = std::strerror(EISDIR);
      return std::nullopt;
    }
    if (S_ISBLK(st.st_mode)) {
      error = "a block device is not an output file";
      return std::nullopt;
    }
    const int fd = S_ISSOCK(st.st_mode) ? openSocket(path, st) : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = errorText();
      return std::nullopt;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
      error = "the file changed while it was opened";
      ::close(fd);
      return std::nullopt;
    }
    return OutputFile(path, std::nullopt, fd);
  }
  const std::optional<std::string> target = path.empty() ? std::optional<std::string>(path) : finalTarget(path);
  if (!target) {
    error = errorText();
    return std::nullopt;
  }
  if (::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode) && check != nullptr) {
    const std::optional<std::string> start = startOf(*target, error);
    if (!start) return std::nullopt;
    error = check(*start);
    if (!error.empty()) return std::nullopt;
  }
  std::optional<NewFile> file = NewFile::create(*target, error);
  if (!file) return std::nullopt;
  return OutputFile(path, std::move(file), -1);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), fd_(other.fd_) {
  other.file_.reset();
  other.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  std::swap(path_, other.path_);
  std::swap(file_, other.file_);
  std::swap(fd_, other.fd_);
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::write(std::string_view bytes, std::string& error) {
  if (file_) return file_->write(bytes, error);
  if (writeAll(fd_, bytes.data(), bytes.size())) return true;
  error = errorText();
  return false;
}

bool OutputFile::commit(std::string& error) {
  if (file_) return file_->commit(true, error);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) == 0 || errno == EINTR) return true;
  error = errorText();
  return false;
}

namespace {

// Where a path puts its file: the folder with its links resolved, and the
// name with its own links followed.
fs::path placeOf(const std::string& path) {
  const std::string target = finalTarget(path).value_or(path);
  std::error_code ec;
  fs::path folder = fs::canonical(folderOf(target), ec);
  if (ec) folder = fs::absolute(folderOf(target), ec).lexically_normal();
  return folder / fs::path(target).filename();
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return placeOf(a) == placeOf(b);
}

bool writtenInPlace(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace emulator::launcher
