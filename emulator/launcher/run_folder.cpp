// SPDX-License-Identifier: MIT
#include "emulator/launcher/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "emulator/launcher/new_file.h"

namespace emulator::launcher {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderPrefix = "at90s-emu-run-";
constexpr const char* kNewPrefix = "at90s-emu-new-";
constexpr const char* kFileNames[] = {"state", "events", "image", "boards"};

std::string temporaryFolder() {
  const char* dir = std::getenv("TMPDIR");
  const std::string chosen = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  std::error_code ec;
  const fs::path absolute = fs::absolute(chosen, ec);
  return ec ? chosen : absolute.lexically_normal().string();
}

// Removes one folder's known files and the folder, if it is ours.
void removeFolder(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    for (const char* file : kFileNames) ::unlinkat(fd, file, 0);
    ::unlinkat(parent, name, AT_REMOVEDIR);
  }
  ::close(fd);
}

// The folders of launchers that are gone: nobody holds their lock. A
// folder is renamed to its run name only once locked.
void removeStaleFolders(const std::string& tmp) {
  DIR* dir = ::opendir(tmp.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, kFolderPrefix, std::strlen(kFolderPrefix)) == 0) names.emplace_back(entry->d_name);
  }
  const int parent = ::dirfd(dir);
  for (const std::string& name : names) removeFolder(parent, name.c_str());
  ::closedir(dir);
}

int createEmpty(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

}  // namespace

std::optional<RunFolder> RunFolder::create(std::string& error) {
  const std::string tmp = temporaryFolder();
  removeStaleFolders(tmp);
  std::string pattern = tmp + "/" + kNewPrefix + "XXXXXX";
  const auto fail = [&error, &tmp]() -> std::optional<RunFolder> {
    error = "at90s-emu: cannot make the run's files in " + tmp + ": " + errorText();
    return std::nullopt;
  };
  if (::mkdtemp(pattern.data()) == nullptr) return fail();
  const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string final = tmp + "/" + kFolderPrefix + pattern.substr(pattern.size() - 6);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::rename(pattern.c_str(), final.c_str()) != 0) {
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ::rmdir(pattern.c_str());
    errno = saved;
    return fail();
  }
  return RunFolder(final, fd);
}

RunFolder::RunFolder(RunFolder&& other) noexcept
    : path_(std::move(other.path_)), lockFd_(other.lockFd_), state_(other.state_) {
  other.lockFd_ = -1;
  other.state_ = nullptr;
}

RunFolder::~RunFolder() {
  if (lockFd_ < 0) return;
  if (state_ != nullptr) ::munmap(state_, sizeof(SharedRunState));
  for (const char* file : kFileNames) ::unlinkat(lockFd_, file, 0);
  ::rmdir(path_.c_str());
  ::close(lockFd_);
}

SharedRunState* RunFolder::mapState(std::string& error) {
  const int fd = createEmpty(statePath());
  void* map = MAP_FAILED;
  // Reserved, so that a full disk fails here instead of as SIGBUS in the
  // mapped file later.
  int result = fd < 0 ? errno : ::posix_fallocate(fd, 0, sizeof(SharedRunState));
  if (result == 0) {
    map = ::mmap(nullptr, sizeof(SharedRunState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) result = errno;
  }
  if (fd >= 0) ::close(fd);
  if (map == MAP_FAILED) {
    error = "at90s-emu: cannot make the run state file in " + fs::path(path_).parent_path().string() + ": " +
            std::strerror(result);
    return nullptr;
  }
  state_ = static_cast<SharedRunState*>(map);
  return state_;
}

bool RunFolder::makeEvents(std::string& error) {
  const int fd = createEmpty(eventsPath());
  if (fd < 0) {
    error = "at90s-emu: cannot make the trace's events file in " + fs::path(path_).parent_path().string() + ": " +
            errorText();
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace emulator::launcher
