// SPDX-License-Identifier: MIT
#include "emulator/front/parport_device.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>

namespace emulator {

PathMatch ParportDevice::match(const char* path) const {
  constexpr const char* kDevice = "/dev/parport";
  if (!startsWith(path, kDevice)) return PathMatch::other;
  const char* number = path + std::strlen(kDevice);
  if (!allDigits(number, number + std::strlen(number))) return PathMatch::other;
  return std::strcmp(number, "0") == 0 ? PathMatch::ours : PathMatch::absent;
}

int ParportDevice::open(const char*, int flags) {
  const bool cloexec = (flags & O_CLOEXEC) != 0;
  const int fd = run_.real().open(std::getenv(kImageVariable), O_RDWR | (cloexec ? O_CLOEXEC : 0));
  if (fd < 0) return -1;
  if (fd >= kFrontMaxFds) {
    run_.real().close(fd);
    return failWith(EMFILE);
  }
  fds_[static_cast<std::size_t>(fd)].store(FdUse::open);
  return fd;
}

bool ParportDevice::owns(int fd) const {
  return fd >= 0 && fd < kFrontMaxFds && fds_[static_cast<std::size_t>(fd)].load() != FdUse::none;
}

void ParportDevice::closing(int fd) {
  fds_[static_cast<std::size_t>(fd)].store(FdUse::none);
  run_.flushEvents();
}

int ParportDevice::ioctl(int fd, unsigned long request, void* argument) {
  std::atomic<FdUse>& use = fds_[static_cast<std::size_t>(fd)];
  const bool claimed = use.load() == FdUse::claimed;
  auto* byte = static_cast<unsigned char*>(argument);
  switch (request) {
    case PPCLAIM:
      use.store(FdUse::claimed);
      return 0;
    case PPRELEASE:
      if (claimed) use.store(FdUse::open);
      run_.flushEvents();
      return 0;
    case PPEXCL:
      return 0;
    default:
      break;
  }
  if (!claimed) return failWith(EINVAL);
  if (argument == nullptr && request != PPYIELD) return failWith(EFAULT);
  switch (request) {
    case PPYIELD:
    case PPDATADIR:
    case PPSETMODE:
    case PPSETPHASE:
      return 0;
    case PPWDATA:
      run_.writeData(*byte);
      return 0;
    case PPRDATA:
      *byte = run_.state().emulation.data;
      return 0;
    case PPRSTATUS: {
      const Emulation model(run_.state().emulation, run_.memory());
      *byte = model.status(run_.state().portFamily);
      return 0;
    }
    case PPRCONTROL:
      *byte = control_;
      return 0;
    case PPWCONTROL:
      control_ = *byte;
      return 0;
    default:
      return failWith(EINVAL);
  }
}

}  // namespace emulator
