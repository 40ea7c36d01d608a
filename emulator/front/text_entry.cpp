// SPDX-License-Identifier: MIT
#include "emulator/front/text_entry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace emulator {

int openTextEntry(FrontRun& run, const char* name, const char* text, std::size_t length, bool cloexec) {
  RealCalls& real = run.real();
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, name, cloexec ? MFD_CLOEXEC : 0U));
  if (fd >= 0) {
    if (real.write(fd, text, length) == static_cast<ssize_t>(length) && ::lseek(fd, 0, SEEK_SET) == 0) {
      return fd;
    }
    real.close(fd);
  }
  int ends[2];
  if (::pipe2(ends, cloexec ? O_CLOEXEC : 0) != 0) return -1;
  const bool written = real.write(ends[1], text, length) == static_cast<ssize_t>(length);
  real.close(ends[1]);
  if (written) return ends[0];
  real.close(ends[0]);
  errno = EIO;
  return -1;
}

}  // namespace emulator
