// SPDX-License-Identifier: MIT
#include "emulator/front/parport_device.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "emulator/front/signals_held.h"

namespace emulator {

namespace {

// A read lock on this byte of the image file: a registered descriptor; a
// write lock: an exclusively registered one.
constexpr off_t kRegisteredByte = off_t{1} << 30;
// A write lock on this one: the descriptor that holds the claim.
constexpr off_t kClaimByte = kRegisteredByte + 1;

bool lockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0;
}

}  // namespace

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
  exclusive_[static_cast<std::size_t>(fd)].store(false);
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
  // A claim that waits for the port's holder is the one call a signal may
  // end (EINTR), as in the driver; every other one runs whole.
  std::optional<SignalsHeld> held;
  if (request != PPCLAIM) held.emplace();
  std::atomic<FdUse>& use = fds_[static_cast<std::size_t>(fd)];
  std::atomic<bool>& exclusive = exclusive_[static_cast<std::size_t>(fd)];
  const bool claimed = use.load() == FdUse::claimed;
  auto* byte = static_cast<unsigned char*>(argument);
  switch (request) {
    case PPCLAIM:
      if (claimed) return failWith(EINVAL);
      if (use.load() == FdUse::open) {
        if (!lockByte(fd, kRegisteredByte, exclusive.load() ? F_WRLCK : F_RDLCK, false)) {
          return failWith(ENXIO);
        }
        use.store(FdUse::registered);
      }
      // Waits for the holder; a signal ends the wait with EINTR.
      if (!lockByte(fd, kClaimByte, F_WRLCK, true)) return -1;
      use.store(FdUse::claimed);
      return 0;
    case PPRELEASE:
      if (!claimed) return failWith(EINVAL);
      lockByte(fd, kClaimByte, F_UNLCK, false);
      use.store(FdUse::registered);
      run_.flushEvents();
      return 0;
    case PPEXCL:
      // Too late once registered: no error only when it was exclusive.
      if (use.load() != FdUse::open) return exclusive.load() ? 0 : failWith(EINVAL);
      exclusive.store(true);
      return 0;
    case PPYIELD:
    case PPDATADIR:
    case PPSETMODE:
    case PPSETPHASE:
    case PPWDATA:
    case PPRDATA:
    case PPRSTATUS:
    case PPRCONTROL:
    case PPWCONTROL:
      break;
    default:
      return failWith(EINVAL);
  }
  if (!claimed) return failWith(EINVAL);
  if (argument == nullptr && request != PPYIELD) return failWith(EFAULT);
  switch (request) {
    case PPDATADIR:
      reverse_.store(*static_cast<int*>(argument) != 0);
      return 0;
    case PPYIELD:
    case PPSETMODE:
    case PPSETPHASE:
      return 0;
    case PPWDATA:
      run_.writeData(*byte);
      return 0;
    case PPRDATA:
      // The latch in forward mode; nothing drives the lines in reverse.
      *byte = reverse_.load() ? 0xFF : run_.state().emulation.data;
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
