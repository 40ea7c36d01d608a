// SPDX-License-Identifier: MIT
#include "platform/device_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

class PosixDeviceCalls final : public DeviceCalls {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  long read(int fd, void* buffer, unsigned long size) override {
    return ::read(fd, buffer, size);
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    return ::ioctl(fd, request, argument);
  }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }
  int close(int fd) override { return ::close(fd); }
  PathKind kindOf(const char* path) override {
    struct stat st {};
    if (::stat(path, &st) != 0) return PathKind::unknown;
    return S_ISSOCK(st.st_mode) ? PathKind::socket : PathKind::other;
  }
};

}  // namespace

DeviceCalls& posixDeviceCalls() {
  static PosixDeviceCalls calls;
  return calls;
}

}  // namespace platform
