// SPDX-License-Identifier: MIT
#include "emulator/front/gpiochip_device.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "emulator/front/signals_held.h"

namespace emulator {

namespace {

// Line N is held by a lock on this byte + N of the chip image, far beyond
// its record: the lines belong to the image's chip, so a run of another
// launcher on the same image finds them held too. A request also holds a
// shared flock on the image, which the parallel port's exclusive flock (a
// program holding /dev/parport0 of that image) and a launcher changing the
// image refuse, and which refuses them.
constexpr off_t kLockBase = off_t{1} << 30;

// A descriptor of the image for the chip or a request, below the front's
// descriptor limit; -1 with errno set.
int openImage(FrontRun& run, int flags) {
  const int fd = run.real().open(std::getenv(kImageVariable), O_RDWR | flags);
  if (fd >= kFrontMaxFds) {
    run.real().close(fd);
    errno = EMFILE;
    return -1;
  }
  return fd;
}

class FrontHost final : public GpioHost {
 public:
  explicit FrontHost(FrontRun& run) : run_(run) {}

  int openRequest() override { return openImage(run_, O_CLOEXEC); }
  void discardRequest(int fd) override { run_.real().close(fd); }
  bool claim(int fd, std::uint32_t line) override {
    struct flock lock = lineLock(line, F_WRLCK);
    return ::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  bool held(int probeFd, std::uint32_t line) override {
    // The chip descriptor never locks, so any lock is a request's.
    struct flock lock = lineLock(line, F_WRLCK);
    return ::fcntl(probeFd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  }
  void pinsChanged(const GpioOutputLevels& p) override { run_.writePins(WireLevels{p.mosi, p.sck, !p.reset, p.led}); }
  bool miso() override { return run_.state().emulation.miso; }

 private:
  static struct flock lineLock(std::uint32_t line, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase + static_cast<off_t>(line);
    lock.l_len = 1;
    return lock;
  }

  FrontRun& run_;
};

}  // namespace

PathMatch GpiochipDevice::match(const char* path) const {
  constexpr const char* kDevice = "/dev/gpiochip";
  if (!startsWith(path, kDevice)) return PathMatch::other;
  const char* number = path + std::strlen(kDevice);
  if (!allDigits(number, number + std::strlen(number))) return PathMatch::other;
  return std::strcmp(number, "0") == 0 ? PathMatch::ours : PathMatch::absent;
}

int GpiochipDevice::open(const char*, int flags) {
  const int fd = openImage(run_, flags & O_CLOEXEC);
  if (fd < 0) return -1;
  fds_[static_cast<std::size_t>(fd)].store(FdUse::chip);
  return fd;
}

void GpiochipDevice::fillStat(struct stat& st) const {
  st = ownedStat();
  st.st_mode = S_IFCHR | 0660;
  st.st_rdev = makedev(kGpiochipMajor, kGpiochipMinor);
}

bool GpiochipDevice::owns(int fd) const {
  return fd >= 0 && fd < kFrontMaxFds && fds_[static_cast<std::size_t>(fd)].load() != FdUse::none;
}

int GpiochipDevice::ioctl(int fd, unsigned long request, void* argument) {
  const SignalsHeld held;
  FrontHost host(run_);
  GpioChip chip(run_.state().gpio, requests_, host);
  int result = 0;
  if (fds_[static_cast<std::size_t>(fd)].load() == FdUse::chip) {
    result = chip.chipIoctl(fd, request, argument);
    // A new line request descriptor comes back in the record.
    for (const GpioRequest& r : requests_.slots) {
      if (r.fd >= 0 && r.fd < kFrontMaxFds) fds_[static_cast<std::size_t>(r.fd)].store(FdUse::request);
    }
  } else {
    result = chip.requestIoctl(fd, request, argument);
  }
  if (result == 0) return 0;
  return failWith(-result);
}

ssize_t GpiochipDevice::read(int fd, void*, size_t size) {
  if (fds_[static_cast<std::size_t>(fd)].load() != FdUse::request) return failWith(EINVAL);
  for (const GpioRequest& r : requests_.slots) {
    if (r.fd == fd && r.v1) return failWith(EINVAL);  // a v1 line handle has no read
  }
  if (size < sizeof(gpio_v2_line_event)) return failWith(EINVAL);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) return failWith(EAGAIN);
  ::poll(nullptr, 0, -1);  // ends only by a signal, with EINTR
  return -1;
}

void GpiochipDevice::closing(int fd) {
  if (fds_[static_cast<std::size_t>(fd)].exchange(FdUse::none) != FdUse::request) return;
  FrontHost host(run_);
  GpioChip(run_.state().gpio, requests_, host).closed(fd);
}

}  // namespace emulator
