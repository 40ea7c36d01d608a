// SPDX-License-Identifier: MIT
#pragma once
// One parallel port, parport0, for the ppdev backend: its /proc entry gives
// the emulated adapter's data address, and the data writes and status reads
// of /dev/parport0 reach the emulated adapter's registers. Every other
// ppdev call succeeds.

#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "emulator/target/target.h"
#include "platform/device_calls.h"

namespace testsupport {

class FakeParport final : public platform::DeviceCalls {
 public:
  FakeParport(emulator::Target& target, std::uint16_t dataAddress)
      : target_(target), data_(dataAddress) {}

  // Called after each data write.
  std::function<void()> afterWrite = [] {};

  int open(const char* path, int) override {
    const std::string p = path;
    if (p == "/proc/sys/dev/parport/parport0/base-addr") return kProcFd;
    if (p == "/dev/parport0") {
      if (!adapter_) adapter_ = target_.ports().open(data_).port;
      return kDeviceFd;
    }
    errno = ENOENT;
    return -1;
  }
  long read(int fd, void* buffer, unsigned long size) override {
    if (fd != kProcFd) return -1;
    const std::string text = std::to_string(data_) + "\t0\n";
    const std::size_t n = std::min<std::size_t>(size, text.size());
    std::memcpy(buffer, text.data(), n);
    return static_cast<long>(n);
  }
  int flock(int, int) override { return 0; }
  int close(int) override { return 0; }
  int ioctl(int fd, unsigned long request, void* argument) override {
    if (fd != kDeviceFd || !adapter_) return 0;
    if (request == PPWDATA) {
      adapter_->write(data_, *static_cast<unsigned char*>(argument));
      afterWrite();
    }
    if (request == PPRSTATUS) {
      const auto status = static_cast<std::uint16_t>(data_ == 0x0040 ? 0x0042 : data_ + 1);
      *static_cast<unsigned char*>(argument) = adapter_->read(status);
    }
    return 0;
  }

 private:
  static constexpr int kProcFd = 20;
  static constexpr int kDeviceFd = 30;
  emulator::Target& target_;
  std::uint16_t data_;
  std::unique_ptr<platform::IoPort> adapter_;
};

}  // namespace testsupport
