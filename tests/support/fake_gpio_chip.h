// SPDX-License-Identifier: MIT
#pragma once
// A GPIO chip behind the device-call table, answering the kernel's uAPI v2
// requests the way the character device does: it reads each line's
// direction and start value from the request's configuration, refuses a
// line another consumer holds with EBUSY, and keeps the levels of the lines
// and every set of values written.

#include <fcntl.h>
#include <linux/gpio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/device_calls.h"

namespace testsupport {

class FakeGpioChip : public platform::DeviceCalls {
 public:
  // Physical levels of the requested output lines, by offset.
  using Levels = std::map<std::uint32_t, bool>;

  std::string path = "/dev/gpiochip0";
  std::uint32_t lineCount = 54;
  int openError = 0;
  platform::PathKind pathKind = platform::PathKind::other;  // what stat says the path is
  int chipInfoError = 0;
  int requestError = 0;                      // errno of GPIO_V2_GET_LINE_IOCTL
  std::map<std::uint32_t, std::string> held;  // lines other consumers hold
  // The level MISO (or any input) shows; by default all inputs read low.
  std::function<bool(std::uint32_t offset)> inputLevel = [](std::uint32_t) { return false; };
  // Called after each set of values.
  std::function<void()> afterSet = [] {};

  // What the lines were requested as.
  bool requested = false;
  std::string consumer;
  std::vector<std::uint32_t> offsets;
  std::set<std::uint32_t> outputs;
  std::set<std::uint32_t> inputs;
  std::set<std::uint32_t> activeLow;  // lines requested with ACTIVE_LOW
  Levels startLevels;

  // Every set of values, as the output levels after it; and its mask.
  std::vector<Levels> writes;
  std::vector<std::uint64_t> writeMasks;
  Levels levels;
  int reads = 0;
  std::vector<int> closed;
  int chipOpens = 0;

  static constexpr int kChipFd = 51;
  static constexpr int kLineFd = 52;

  int open(const char* p, int flags) override {
    if (p != path) return fail(ENOENT);
    if ((flags & O_ACCMODE) != O_RDWR) return fail(EINVAL);
    if (openError != 0) return fail(openError);
    ++chipOpens;
    return kChipFd;
  }
  long read(int, void*, unsigned long) override { return fail(EINVAL); }
  platform::PathKind kindOf(const char*) override { return pathKind; }
  int flock(int, int) override { return fail(EINVAL); }
  int close(int fd) override {
    closed.push_back(fd);
    return 0;
  }

  int ioctl(int fd, unsigned long request, void* argument) override {
    if (fd == kChipFd) return chipIoctl(request, argument);
    if (fd == kLineFd && requested) return lineIoctl(request, argument);
    return fail(EBADF);
  }

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }

  int chipIoctl(unsigned long request, void* argument) {
    switch (request) {
      case GPIO_GET_CHIPINFO_IOCTL: {
        if (chipInfoError != 0) return fail(chipInfoError);
        auto& info = *static_cast<gpiochip_info*>(argument);
        info = {};
        std::strcpy(info.name, "gpiochip0");
        std::strcpy(info.label, "fake-gpio");
        info.lines = lineCount;
        return 0;
      }
      case GPIO_V2_GET_LINEINFO_IOCTL: {
        auto& info = *static_cast<gpio_v2_line_info*>(argument);
        if (info.offset >= lineCount) return fail(EINVAL);
        const auto holder = held.find(info.offset);
        if (holder != held.end()) {
          info.flags |= GPIO_V2_LINE_FLAG_USED;
          holder->second.copy(info.consumer, sizeof info.consumer - 1);
        }
        return 0;
      }
      case GPIO_V2_GET_LINE_IOCTL:
        return requestLines(*static_cast<gpio_v2_line_request*>(argument));
      default:
        return fail(ENOTTY);
    }
  }

  // The flags and start value of line `index`: the first attribute of each
  // kind whose mask names it overrides the configuration's default.
  static std::uint64_t flagsOf(const gpio_v2_line_config& config, unsigned index) {
    for (std::uint32_t a = 0; a < config.num_attrs; ++a) {
      const auto& attr = config.attrs[a];
      if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && ((attr.mask >> index) & 1U) != 0) {
        return attr.attr.flags;
      }
    }
    return config.flags;
  }
  static bool startValueOf(const gpio_v2_line_config& config, unsigned index) {
    for (std::uint32_t a = 0; a < config.num_attrs; ++a) {
      const auto& attr = config.attrs[a];
      if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && ((attr.mask >> index) & 1U) != 0) {
        return ((attr.attr.values >> index) & 1U) != 0;
      }
    }
    return false;
  }

  int requestLines(gpio_v2_line_request& r) {
    if (requestError != 0) return fail(requestError);
    if (r.num_lines == 0 || r.num_lines > GPIO_V2_LINES_MAX ||
        r.config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || r.fd != 0) {
      return fail(EINVAL);
    }
    std::vector<std::uint32_t> wanted(r.offsets, r.offsets + r.num_lines);
    for (const std::uint32_t offset : wanted) {
      if (offset >= lineCount) return fail(EINVAL);
      if (held.count(offset) != 0) return fail(EBUSY);
    }
    for (unsigned i = 0; i < r.num_lines; ++i) {
      const std::uint64_t flags = flagsOf(r.config, i);
      const bool in = (flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
      const bool out = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
      if (in == out) return fail(EINVAL);
      (out ? outputs : inputs).insert(wanted[i]);
      if ((flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0) activeLow.insert(wanted[i]);
      if (out) startLevels[wanted[i]] = startValueOf(r.config, i);
    }
    consumer.assign(r.consumer, strnlen(r.consumer, sizeof r.consumer));
    offsets = wanted;
    levels = startLevels;
    requested = true;
    r.fd = kLineFd;
    return 0;
  }

  int lineIoctl(unsigned long request, void* argument) {
    auto& values = *static_cast<gpio_v2_line_values*>(argument);
    switch (request) {
      case GPIO_V2_LINE_SET_VALUES_IOCTL:
        for (unsigned i = 0; i < offsets.size(); ++i) {
          if (((values.mask >> i) & 1U) == 0) continue;
          if (outputs.count(offsets[i]) == 0) return fail(EPERM);
          levels[offsets[i]] = ((values.bits >> i) & 1U) != 0;
        }
        writes.push_back(levels);
        writeMasks.push_back(values.mask);
        afterSet();
        return 0;
      case GPIO_V2_LINE_GET_VALUES_IOCTL: {
        ++reads;
        std::uint64_t bits = 0;
        for (unsigned i = 0; i < offsets.size(); ++i) {
          if (((values.mask >> i) & 1U) == 0) continue;
          const auto out = levels.find(offsets[i]);
          const bool level = out != levels.end() ? out->second : inputLevel(offsets[i]);
          if (level) bits |= std::uint64_t{1} << i;
        }
        values.bits = bits;
        return 0;
      }
      default:
        return fail(ENOTTY);
    }
  }
};

}  // namespace testsupport
