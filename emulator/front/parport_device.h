// SPDX-License-Identifier: MIT
#pragma once
// /dev/parport0: the emulated parallel port, with the chip model behind its
// data and status registers. Other /dev/parportN look absent.
//
// It opens as a real descriptor of the image file: a flock on it then
// conflicts between processes exactly as on a device. The status register
// follows the layout of the base the launcher chose.
//
// Registration and claim follow Linux's ppdev: a descriptor registers at
// its first PPCLAIM (exclusively after PPEXCL) and stays registered until
// it is closed; an exclusive registration fails with ENXIO while any other
// descriptor is registered, and any registration while an exclusive one
// is; a plain PPCLAIM waits while another descriptor holds the claim.
// Both are open file description locks on the image file, far beyond its
// bytes, so every process of the run shares them and the kernel drops them
// with the descriptor, also when its process is killed.

#include <array>
#include <atomic>
#include <cstdint>

#include "emulator/front/device.h"
#include "emulator/front/front_run.h"

namespace emulator {

class ParportDevice final : public Device {
 public:
  explicit constexpr ParportDevice(FrontRun& run) : run_(run) {}

  Adapter adapter() const override { return Adapter::parallelPort; }
  PathMatch match(const char* path) const override;
  int open(const char* path, int flags) override;
  bool owns(int fd) const override;
  // The ppdev calls the programs make.
  int ioctl(int fd, unsigned long request, void* argument) override;
  void closing(int fd) override;

 private:
  enum class FdUse : std::uint8_t { none, open, registered, claimed };

  FrontRun& run_;
  std::array<std::atomic<FdUse>, kFrontMaxFds> fds_{};
  std::array<std::atomic<bool>, kFrontMaxFds> exclusive_{};
  std::uint8_t control_ = 0x0C;
  // PPDATADIR reverse: the port drives no data line and reads 0xFF.
  std::atomic<bool> reverse_{false};
};

}  // namespace emulator
