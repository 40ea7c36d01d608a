// SPDX-License-Identifier: MIT
#pragma once
// The GPIO side of the front: /dev/gpiochip0 and its sysfs entry for a run
// with a GPIO adapter, the chip's and line requests' descriptors, and their
// calls, run on the emulated GPIO chip.
//
// The chip descriptor is a descriptor of the run state file. Each line
// request is a new open of that file, and holds its lines with open file
// description locks on one byte per line (far beyond the record): the
// kernel releases them when the last copy of the descriptor closes, also
// when the process dies, so a held line is busy for every other request of
// every process of the run exactly while it is held on a real chip.
//
// Like the rest of the front, nothing here allocates or locks.

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "emulator/chip/emulation.h"
#include "emulator/adapters/gpio_chip.h"

namespace emulator {

inline constexpr int kGpioFrontMaxFds = 4096;

enum class GpioPath : std::uint8_t {
  other,     // not a GPIO path
  chip,      // /dev/gpiochip0
  sysfsDev,  // /sys/bus/gpio/devices/gpiochip0/dev
  absent,    // another gpiochip device or entry
};

// Paths as spelt, like the parallel-port ones.
GpioPath classifyGpioPath(const char* path);

// What the GPIO side needs from the rest of the front.
struct GpioFrontCalls {
  int (*open)(const char* path, int flags, ...);
  int (*close)(int fd);
  void (*drivePins)(const AdapterPins& pins);  // runs the chip model
  bool (*miso)();
};

enum class GpioFd : std::uint8_t { none, chip, request };

// The GPIO side's part of the front's process-wide record.
struct GpioFront {
  GpioRequests requests{};
  std::array<std::atomic<GpioFd>, kGpioFrontMaxFds> fds{};
};

bool ownsGpioFd(const GpioFront& front, int fd);

// Opens /dev/gpiochip0 on `statePath`: the descriptor, or -1 with errno.
int openGpioChip(GpioFront& front, const GpioFrontCalls& calls, const char* statePath, int flags);

// What stat shows for the chip device (a character device whose numbers
// the sysfs entry repeats) and for the sysfs entry (a small file).
void gpioStat(GpioPath path, struct stat& st);
// The same as statx shows it (ls and stat(1) ask with statx).
void gpioStatx(GpioPath path, struct statx& stx);

// The sysfs dev entry's text, "254:0\n".
const char* gpioSysfsDevText();

// An ioctl on a descriptor ownsGpioFd answered: 0 or -1 with errno.
int gpioIoctl(GpioFront& front, GpioChipState& chip, const GpioFrontCalls& calls, const char* statePath, int fd,
              unsigned long request, void* argument);

// The descriptor is being closed.
void gpioClosed(GpioFront& front, GpioChipState& chip, int fd);

}  // namespace emulator
