// SPDX-License-Identifier: MIT
#include "emulator/front/gpio_front.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emulator {

namespace {

// The character device numbers the chip shows (those of a gpiochip on a
// Raspberry Pi); the sysfs entry names the same.
constexpr unsigned kMajor = 254;
constexpr unsigned kMinor = 0;
constexpr const char* kSysfsDevText = "254:0\n";

// Line N is held by a lock on this byte + N of the run state file.
constexpr off_t kLockBase = off_t{1} << 30;

bool allDigits(const char* s, const char* end) {
  if (s == end) return false;
  for (; s != end; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

class FrontHost final : public GpioHost {
 public:
  FrontHost(const GpioFrontCalls& calls, const char* statePath) : calls_(calls), statePath_(statePath) {}

  int openRequest() override {
    const int fd = calls_.open(statePath_, O_RDWR | O_CLOEXEC);
    if (fd >= kGpioFrontMaxFds) {
      calls_.close(fd);
      errno = EMFILE;
      return -1;
    }
    return fd;
  }
  void discardRequest(int fd) override { calls_.close(fd); }
  bool claim(int fd, std::uint32_t line) override {
    struct flock lock = lineLock(line, F_WRLCK);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  }
  bool held(int probeFd, std::uint32_t line) override {
    // The chip descriptor never locks, so any lock is a request's.
    struct flock lock = lineLock(line, F_WRLCK);
    return ::fcntl(probeFd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  }
  void pinsChanged(const GpioPins& p) override { calls_.drivePins(AdapterPins{p.mosi, p.sck, !p.reset, p.led}); }
  bool miso() override { return calls_.miso(); }

 private:
  static struct flock lineLock(std::uint32_t line, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase + static_cast<off_t>(line);
    lock.l_len = 1;
    return lock;
  }

  const GpioFrontCalls& calls_;
  const char* statePath_;
};

std::atomic<GpioFd>& slot(GpioFront& front, int fd) { return front.fds[static_cast<std::size_t>(fd)]; }

}  // namespace

GpioPath classifyGpioPath(const char* path) {
  if (path == nullptr) return GpioPath::other;
  constexpr const char* kDevice = "/dev/gpiochip";
  constexpr const char* kSysfs = "/sys/bus/gpio/devices/gpiochip";
  if (startsWith(path, kDevice)) {
    const char* number = path + std::strlen(kDevice);
    if (!allDigits(number, number + std::strlen(number))) return GpioPath::other;
    return std::strcmp(number, "0") == 0 ? GpioPath::chip : GpioPath::absent;
  }
  if (startsWith(path, kSysfs)) {
    const char* number = path + std::strlen(kSysfs);
    const char* end = number;
    while (*end >= '0' && *end <= '9') ++end;
    if (!allDigits(number, end) || (*end != '\0' && *end != '/')) return GpioPath::other;
    return std::strcmp(number, "0/dev") == 0 ? GpioPath::sysfsDev : GpioPath::absent;
  }
  return GpioPath::other;
}

bool ownsGpioFd(const GpioFront& front, int fd) {
  return fd >= 0 && fd < kGpioFrontMaxFds && front.fds[static_cast<std::size_t>(fd)].load() != GpioFd::none;
}

int openGpioChip(GpioFront& front, const GpioFrontCalls& calls, const char* statePath, int flags) {
  const int fd = calls.open(statePath, O_RDWR | (flags & O_CLOEXEC));
  if (fd < 0) return -1;
  if (fd >= kGpioFrontMaxFds) {
    calls.close(fd);
    errno = EMFILE;
    return -1;
  }
  slot(front, fd).store(GpioFd::chip);
  return fd;
}

void gpioStat(GpioPath path, struct stat& st) {
  st = {};
  st.st_uid = ::getuid();
  st.st_gid = ::getgid();
  st.st_nlink = 1;
  st.st_blksize = 4096;
  if (path == GpioPath::chip) {
    st.st_mode = S_IFCHR | 0660;
    st.st_rdev = makedev(kMajor, kMinor);
  } else {
    st.st_mode = S_IFREG | 0444;
    st.st_size = 4096;  // as sysfs shows its attributes
  }
}

void gpioStatx(GpioPath path, struct statx& stx) {
  struct stat st {};
  gpioStat(path, st);
  stx = {};
  stx.stx_mask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_SIZE;
  stx.stx_mode = static_cast<std::uint16_t>(st.st_mode);
  stx.stx_nlink = static_cast<std::uint32_t>(st.st_nlink);
  stx.stx_uid = st.st_uid;
  stx.stx_gid = st.st_gid;
  stx.stx_size = static_cast<std::uint64_t>(st.st_size);
  stx.stx_blksize = static_cast<std::uint32_t>(st.st_blksize);
  stx.stx_rdev_major = major(st.st_rdev);
  stx.stx_rdev_minor = minor(st.st_rdev);
}

const char* gpioSysfsDevText() { return kSysfsDevText; }

int gpioIoctl(GpioFront& front, GpioChipState& chipState, const GpioFrontCalls& calls, const char* statePath,
              int fd, unsigned long request, void* argument) {
  FrontHost host(calls, statePath);
  GpioChip chip(chipState, front.requests, host);
  int result = 0;
  if (slot(front, fd).load() == GpioFd::chip) {
    result = chip.chipIoctl(fd, request, argument);
    // A new line request descriptor comes back in the record.
    for (const GpioRequest& r : front.requests.slots) {
      if (r.fd >= 0 && r.fd < kGpioFrontMaxFds) slot(front, r.fd).store(GpioFd::request);
    }
  } else {
    result = chip.requestIoctl(fd, request, argument);
  }
  if (result == 0) return 0;
  errno = -result;
  return -1;
}

void gpioClosed(GpioFront& front, GpioChipState& chipState, int fd) {
  if (!ownsGpioFd(front, fd)) return;
  if (slot(front, fd).exchange(GpioFd::none) != GpioFd::request) return;
  GpioFrontCalls none{};
  FrontHost host(none, nullptr);
  GpioChip(chipState, front.requests, host).closed(fd);
}

}  // namespace emulator
