// SPDX-License-Identifier: MIT
#pragma once
// The system calls the port backends make, so that tests can stand in a fake
// device. The real table calls the plain POSIX functions.

namespace platform {

// What a path names, as far as the messages need to know.
enum class PathKind : unsigned char { unknown, socket, other };

class DeviceCalls {
 public:
  virtual ~DeviceCalls() = default;
  // stat(2) of the path, reduced to its kind; unknown when it fails. Only
  // the messages ask (a table that cannot tell says unknown).
  virtual PathKind kindOf(const char*) { return PathKind::unknown; }
  virtual int open(const char* path, int flags) = 0;
  virtual long read(int fd, void* buffer, unsigned long size) = 0;
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int flock(int fd, int operation) = 0;
  virtual int close(int fd) = 0;
};

DeviceCalls& posixDeviceCalls();

}  // namespace platform
