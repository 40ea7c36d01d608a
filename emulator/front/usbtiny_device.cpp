// SPDX-License-Identifier: MIT
#include "emulator/front/usbtiny_device.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "emulator/adapters/usbtiny_firmware.h"
#include "emulator/front/signals_held.h"
#include "emulator/front/text_entry.h"
#include "emulator/front/usbasp_device.h"

namespace emulator {

namespace {

// The most a reply carries (a block read of avrdude's takes up to 128).
constexpr std::size_t kReplyCapacity = 256;

struct Attribute {
  const char* name;
  const char* text;
};

// What the kernel shows of the device: a low-speed USBtinyISP on bus 1,
// with no manufacturer or serial string.
constexpr std::array<Attribute, 7> kAttributes{{
    {"idVendor", "1781\n"},
    {"idProduct", "0c9f\n"},
    {"product", "USBtinyISP\n"},
    {"busnum", "1\n"},
    {"devnum", "3\n"},
    {"speed", "1.5\n"},
    {"bcdDevice", "0104\n"},
}};

constexpr std::array<const char*, 3> kFolderEntries{"usb1", "1-2", "1-2:1.0"};

// The firmware's wires on the chip model, its time waited out for real.
class FrontWires final : public FirmwareWires {
 public:
  explicit FrontWires(FrontRun& run) : run_(run) {}
  void set(const AdapterPins& pins) override { run_.writePins(pins); }
  bool miso() override { return run_.state().emulation.miso; }
  void elapse(std::uint64_t nanoseconds) override { run_.elapse(nanoseconds); }

 private:
  FrontRun& run_;
};

}  // namespace

PathMatch UsbtinyNode::match(const char* path) const {
  return std::strcmp(path, kUsbtinyNode) == 0 ? PathMatch::ours : PathMatch::other;
}

int UsbtinyNode::open(const char*, int flags) {
  const int fd = run_.real().open(std::getenv(kImageVariable), O_RDWR | (flags & O_CLOEXEC));
  if (fd < 0) return -1;
  if (fd >= kFrontMaxFds) {
    run_.real().close(fd);
    return failWith(EMFILE);
  }
  fds_[static_cast<std::size_t>(fd)].store(true);
  return fd;
}

void UsbtinyNode::fillStat(struct stat& st) const {
  st = ownedStat();
  st.st_mode = S_IFCHR | 0660;
  st.st_rdev = makedev(kUsbMajor, kUsbtinyMinor);
}

bool UsbtinyNode::owns(int fd) const {
  return fd >= 0 && fd < kFrontMaxFds && fds_[static_cast<std::size_t>(fd)].load();
}

int UsbtinyNode::ioctl(int fd, unsigned long request, void* argument) {
  const SignalsHeld held;
  if (argument == nullptr) return failWith(EFAULT);
  if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
    if (*static_cast<const unsigned int*>(argument) != 0) return failWith(EINVAL);
    if (request == USBDEVFS_RELEASEINTERFACE) return ::flock(fd, LOCK_UN) == 0 ? 0 : failWith(EINVAL);
    // The USBtiny drives the image's chip alone, as the USBasp does.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : failWith(EBUSY);
  }
  if (request == USBDEVFS_CONTROL) {
    auto& transfer = *static_cast<usbdevfs_ctrltransfer*>(argument);
    std::uint8_t* data = static_cast<std::uint8_t*>(transfer.data);
    if (transfer.wLength > 0 && data == nullptr) return failWith(EFAULT);
    const bool in = (transfer.bRequestType & 0x80) != 0;
    const bool vendor = (transfer.bRequestType & 0x60) == 0x40;
    if (!vendor) return failWith(EPIPE);  // the firmware stalls other requests
    FrontWires wires(run_);
    if (!in) {
      const std::size_t n = usbtinyWriteRequest(run_.state().usbtiny, wires, transfer.bRequest, transfer.wValue,
                                                transfer.wIndex, data, transfer.wLength);
      return static_cast<int>(n);
    }
    std::array<std::uint8_t, kReplyCapacity> reply{};
    const std::size_t capacity = transfer.wLength < reply.size() ? transfer.wLength : reply.size();
    const std::size_t n = usbtinyRequest(run_.state().usbtiny, wires, transfer.bRequest, transfer.wValue,
                                         transfer.wIndex, reply.data(), capacity);
    if (n > 0) std::memcpy(data, reply.data(), n);
    return static_cast<int>(n);
  }
  return failWith(ENOTTY);
}

void UsbtinyNode::closing(int fd) { fds_[static_cast<std::size_t>(fd)].store(false); }

PathMatch UsbtinySysfs::match(const char* path) const {
  const std::size_t length = std::strlen(kUsbDevicesFolder);
  if (std::strncmp(path, kUsbDevicesFolder, length) != 0 || path[length] != '/') return PathMatch::other;
  const char* rest = path + length + 1;
  const std::size_t nameLength = std::strlen(kUsbtinySysfsName);
  if (std::strncmp(rest, kUsbtinySysfsName, nameLength) != 0 || rest[nameLength] != '/') {
    return PathMatch::other;
  }
  for (const Attribute& a : kAttributes) {
    if (std::strcmp(rest + nameLength + 1, a.name) == 0) return PathMatch::ours;
  }
  return PathMatch::absent;
}

int UsbtinySysfs::open(const char* path, int flags) {
  const char* name = std::strrchr(path, '/') + 1;
  for (const Attribute& a : kAttributes) {
    if (std::strcmp(name, a.name) == 0) {
      return openTextEntry(run_, a.name, a.text, std::strlen(a.text), (flags & O_CLOEXEC) != 0);
    }
  }
  return failWith(ENOENT);
}

void UsbtinySysfs::fillStat(struct stat& st) const {
  st = ownedStat();
  st.st_mode = S_IFREG | 0444;
  st.st_size = 4096;
}

const char* UsbtinySysfs::folderEntry(std::size_t i) {
  return i < kFolderEntries.size() ? kFolderEntries[i] : nullptr;
}

}  // namespace emulator
