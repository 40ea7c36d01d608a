// SPDX-License-Identifier: MIT
#include "platform/files.h"

#include "platform/fatal_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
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

// The temporaries a fatal signal must remove: the handler can reach them only
// through this process-wide table of fixed buffers.
struct PendingTemporary {
  std::atomic<bool> taken{false};
  int folderFd = -1;
  std::array<char, PATH_MAX> name{};
};
std::array<PendingTemporary, 4> pendingTemporaries;

void removeTemporaryOnSignal(int slot) {
  const PendingTemporary& pending = pendingTemporaries[static_cast<std::size_t>(slot)];
  ::unlinkat(pending.folderFd, pending.name.data(), 0);
}

// Removal of one temporary by a fatal signal for as long as it is held.
class RemovalOnSignal {
 public:
  RemovalOnSignal() = default;
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
  ~RemovalOnSignal() { cancel(); }

  // False when the name is too long or the tables are full.
  bool arm(int folderFd, const std::string& name) {
    if (name.size() >= PATH_MAX) return false;
    for (std::size_t i = 0; i < pendingTemporaries.size() && slot_ < 0; ++i) {
      if (!pendingTemporaries[i].taken.exchange(true)) slot_ = static_cast<int>(i);
    }
    if (slot_ < 0) return false;
    PendingTemporary& pending = pendingTemporaries[static_cast<std::size_t>(slot_)];
    pending.folderFd = folderFd;
    name.copy(pending.name.data(), name.size());
    pending.name[name.size()] = '\0';
    cleanup_ = registerCleanup(removeTemporaryOnSignal, slot_);
    if (cleanup_ < 0) cancel();
    return cleanup_ >= 0;
  }

  void cancel() {
    unregisterCleanup(cleanup_);
    cleanup_ = -1;
    if (slot_ >= 0) pendingTemporaries[static_cast<std::size_t>(slot_)].taken.store(false);
    slot_ = -1;
  }

 private:
  int slot_ = -1;
  int cleanup_ = -1;
};

// Signals that would end the process wait while the temporary is created
// and armed for removal, so it never exists unarmed.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

// A temporary file in the target folder, linked under its name on commit.
// A fatal signal removes it until it is committed or dropped.
class TempNewFile final : public NewFile {
 public:
  TempNewFile(int folderFd, std::string tempName, std::string name, bool replaces)
      : folderFd_(folderFd), tempName_(std::move(tempName)), name_(std::move(name)), replaces_(replaces) {}
  ~TempNewFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && created_) ::unlinkat(folderFd_, tempName_.c_str(), 0);
  }
  TempNewFile(const TempNewFile&) = delete;
  TempNewFile& operator=(const TempNewFile&) = delete;

  // Creates the temporary: 0, or the error number of the failure.
  int create() {
    const SignalsHeld held;
    if (!removal_.arm(folderFd_, tempName_)) return ENAMETOOLONG;
    fd_ = ::openat(folderFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const int error = errno;
    created_ = fd_ >= 0;
    if (created_) return 0;
    // Another file of the name is not ours to remove.
    removal_.cancel();
    return error;
  }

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
    if (replaces_) {
      if (::renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0) {
        return CommitResult::writeFailed;
      }
      removal_.cancel();
      return CommitResult::done;
    }
    if (::linkat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str(), 0) == 0) {
      ::unlinkat(folderFd_, tempName_.c_str(), 0);
      removal_.cancel();
      return CommitResult::done;
    }
    if (errno == EEXIST) return CommitResult::nameTaken;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
      return CommitResult::writeFailed;
    }
    if (::renameat2(folderFd_, tempName_.c_str(), folderFd_, name_.c_str(), RENAME_NOREPLACE) ==
        0) {
      removal_.cancel();
      return CommitResult::done;
    }
    return errno == EEXIST ? CommitResult::nameTaken : CommitResult::writeFailed;
  }

  int folderFd_;
  int fd_ = -1;
  std::string tempName_;
  std::string name_;
  bool replaces_;
  bool created_ = false;
  bool committed_ = false;
  RemovalOnSignal removal_;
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
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Only a
  // regular file is read: a folder, a FIFO or a device opens on Linux, but
  // reading it would block or never end, so it counts as a file that cannot
  // be opened.
  const int fd = ::openat(folderFd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FdReader>(fd);
}

std::unique_ptr<NewFile> PosixFileSystem::createNew(const std::string& name) {
  return createTemporary(name, false);
}

std::unique_ptr<NewFile> PosixFileSystem::createReplacing(const std::string& name) {
  return createTemporary(name, true);
}

std::unique_ptr<NewFile> PosixFileSystem::createTemporary(const std::string& name, bool replaces) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<char, 32> suffix{};
    std::snprintf(suffix.data(), suffix.size(), ".tmp%08x", random());
    const std::string tempName = folderOf(name) + "." + name.substr(folderOf(name).size()) +
                                 suffix.data();
    auto file = std::make_unique<TempNewFile>(folderFd_, tempName, name, replaces);
    const int error = file->create();
    if (error == 0) return file;
    if (error != EEXIST) return nullptr;
  }
  return nullptr;
}

}  // namespace platform
