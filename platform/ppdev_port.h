#pragma once
// Parallel ports through the Linux ppdev interface.

#include <cstdint>
#include <string>

#include "platform/io_port.h"

namespace platform {

// The system calls the backend makes, so that tests can stand in a fake
// device. The real table calls the plain POSIX functions.
class DeviceCalls {
 public:
  virtual ~DeviceCalls() = default;
  virtual int open(const char* path, int flags) = 0;
  virtual long read(int fd, void* buffer, unsigned long size) = 0;
  virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual int flock(int fd, int operation) = 0;
  virtual int close(int fd) = 0;
};

DeviceCalls& posixDeviceCalls();

// Finds the port whose base address (first number of
// /proc/sys/dev/parport/parportN/base-addr) equals the data address, opens
// /dev/parportN, takes a non-blocking flock on it, asks for exclusive access
// where the kernel grants it, claims it and sets the data lines to output.
// While a port is held, SIGINT, SIGTERM and SIGHUP write the idle pattern to
// it, release it and end the program.
class PpdevPortAccess final : public PortAccess {
 public:
  explicit PpdevPortAccess(DeviceCalls& calls = posixDeviceCalls(),
                           std::string procRoot = "/proc/sys/dev/parport",
                           std::string devRoot = "/dev");
  PortOpening open(std::uint16_t dataAddress) override;

  // How many parportN entries are searched.
  static constexpr int kMaxPorts = 16;

 private:
  DeviceCalls& calls_;
  std::string procRoot_;
  std::string devRoot_;
};

}  // namespace platform
