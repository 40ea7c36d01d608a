// SPDX-License-Identifier: MIT
#pragma once
// One device the front presents: the paths it answers (a device node, a
// /proc or /sys entry) and the descriptors it hands out. The interposers
// (emulator/front/interposers.cpp) keep the table of devices and give each
// call to the device that owns its path or descriptor; a new device is one
// more file and one more row there.
//
// A device's paths exist only in a run whose adapter presents it; in any
// other run, and when the launcher's files cannot be used, they look
// absent, so a program under the emulator never reaches a real device.
// Like the rest of the front, nothing here may allocate or lock.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "emulator/chip/emulation.h"

namespace emulator {

// Descriptors at or above this are refused (EMFILE) by the devices that
// keep a record per descriptor.
inline constexpr int kFrontMaxFds = 4096;

enum class PathMatch : std::uint8_t {
  other,   // not this device's
  ours,    // the device itself
  absent,  // another of its kind (another port number): not there
};

class Device {
 public:
  // The adapter whose runs present the device.
  virtual Adapter adapter() const = 0;
  // What `path`, as spelt, is to this device.
  virtual PathMatch match(const char* path) const = 0;
  // Opens a path match() calls ours, in a run that presents the device:
  // the descriptor, or -1 with errno.
  virtual int open(const char* path, int flags) = 0;
  // Whether the stat family is answered here; else the C library answers.
  virtual bool answersStat() const { return false; }
  // What stat shows for the device, where answersStat().
  virtual void fillStat(struct stat& st) const { st = {}; }
  // Whether `fd` is a descriptor the device handed out.
  virtual bool owns(int /*fd*/) const { return false; }
  // A read or write on a descriptor it owns: the count, or -1 with errno.
  // A port's descriptor takes neither.
  virtual ssize_t read(int /*fd*/, void* /*buffer*/, size_t /*size*/) {
    errno = EINVAL;
    return -1;
  }
  virtual ssize_t write(int /*fd*/, const void* /*buffer*/, size_t /*size*/) {
    errno = EINVAL;
    return -1;
  }
  // An ioctl on a descriptor it owns: 0 or -1 with errno.
  virtual int ioctl(int /*fd*/, unsigned long /*request*/, void* /*argument*/) {
    errno = ENOTTY;
    return -1;
  }
  // A descriptor it owns is being closed.
  virtual void closing(int /*fd*/) {}

 protected:
  constexpr Device() = default;
  ~Device() = default;
};

inline int failWith(int error) {
  errno = error;
  return -1;
}

inline bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether [s, end) is a non-empty run of decimal digits.
inline bool allDigits(const char* s, const char* end) {
  if (s == end) return false;
  for (; s != end; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// What stat shows of every emulated path: owned by the user, one link.
inline struct stat ownedStat() {
  struct stat st {};
  st.st_uid = ::getuid();
  st.st_gid = ::getgid();
  st.st_nlink = 1;
  st.st_blksize = 4096;
  return st;
}

}  // namespace emulator
