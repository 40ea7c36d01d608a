#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <random>

namespace platform {

namespace {

// Buffered byte reads from an open descriptor.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;

  ByteRead read() override {
    if (next_ == filled_) {
      if (failed_) return {ByteRead::Kind::error, 0};
      ssize_t n = 0;
      do {
        n = ::read(fd_, buffer_.data(), buffer_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        failed_ = true;
        return {ByteRead::Kind::error, 0};
      }
      if (n == 0) return {ByteRead::Kind::end, 0};
      next_ = 0;
      filled_ = static_cast<std::size_t>(n);
    }
    return {ByteRead::Kind::byte, buffer_[next_++]};
  }

 private:
  int fd_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool failed_ = false;
};

// A temporary file in the target folder, linked under its name on commit.
class TempNewFile final : public NewFile {
 public:
  TempNewFile(int folderFd, int fd, std::string tempName, std::string name)
      : folderFd_(folderFd), fd_(fd), tempName_(std::move(tempName)), name_(std::move(name)) {}
  ~TempNewFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlinkat(folderFd_, tempName_.c_str(), 0);
  }
  TempNewFile(const TempNewFile&) = delete;
  TempNewFile& operator=(const TempNewFile&) = delete;

  bool write(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  CommitResult commit() override {
    if (committed_) return CommitResult::done;
    if (fd_ < 0) return CommitResult::writeFailed;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) return CommitResult::writeFailed;
    const CommitResult placed = placeUnderName();
    if (placed == CommitResult::done) committed_ = true;
    return placed;
  }

 private:
  // linkat refuses an existing name, so nothing is ever overwritten. File
  // systems without hard links (FAT) get a rename that refuses it as well.
  CommitResult placeUnderName() {
    if (::linkat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str(), 0) == 0) {
      ::unlinkat(folderFd_, tempName_.c_str(), 0);
      return CommitResult::done;
    }
    if (errno == EEXIST) return CommitResult::nameTaken;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
      return CommitResult::writeFailed;
    }
    if (::renameat2(folderFd_, tempName_.c_str(), folderFd_, name_.c_str(), RENAME_NOREPLACE) ==
        0) {
      return CommitResult::done;
    }
    return errno == EEXIST ? CommitResult::nameTaken : CommitResult::writeFailed;
  }

  int folderFd_;
  int fd_;
  std::string tempName_;
  std::string name_;
  bool committed_ = false;
};

std::string folderOf(const std::string& name) {
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

PosixFileSystem::PosixFileSystem(const std::string& folder)
    : folderFd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

PosixFileSystem::~PosixFileSystem() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

std::unique_ptr<ByteReader> PosixFileSystem::openRead(const std::string& name) {
  const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // A folder opens on Linux but is no file to read: refuse it like a missing file.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FdReader>(fd);
}

std::unique_ptr<NewFile> PosixFileSystem::createNew(const std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<char, 32> suffix{};
    std::snprintf(suffix.data(), suffix.size(), ".tmp%08x", random());
    const std::string tempName = folderOf(name) + "." + name.substr(folderOf(name).size()) +
                                 suffix.data();
    const int fd = ::openat(folderFd_, tempName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return std::make_unique<TempNewFile>(folderFd_, fd, tempName, name);
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace platform
