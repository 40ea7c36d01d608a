// SPDX-License-Identifier: MIT
// Fuzzes the emulated GPIO chip with arbitrary kernel records on its chip and
// request descriptors: the chip must not fault, answer 0 or a negative errno
// value, keep every live request's lines distinct, on the chip and held by
// it alone, take no line it does not keep, and show in line info exactly the
// lines held.
#include <linux/gpio.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "emulator/adapters/gpio_chip.h"
#include "tests/fuzz/require.h"

using fuzzing::require;

namespace {

constexpr int kChipFd = 3;
constexpr int kFirstRequestFd = 100;
constexpr int kMaxRequestFds = 256;

// Descriptors 100, 101, ...; every seventh open fails, as a full table would.
class Host final : public emulator::GpioHost {
 public:
  int openRequest() override {
    if (++opens % 7 == 0 || next >= kFirstRequestFd + kMaxRequestFds) {
      errno = EMFILE;
      return -1;
    }
    return next++;
  }
  void discardRequest(int fd) override { release(fd); }
  bool claim(int fd, std::uint32_t line) override {
    require(line < emulator::kGpioLineCount);
    if (owner[line] >= 0 && owner[line] != fd) return false;
    owner[line] = fd;
    return true;
  }
  bool held(int probeFd, std::uint32_t line) override {
    require(probeFd == kChipFd && line < emulator::kGpioLineCount);
    return owner[line] >= 0;
  }
  void pinsChanged(const emulator::GpioOutputLevels&) override { ++changes; }
  bool miso() override { return (changes & 1) != 0; }

  void release(int fd) {
    for (int& o : owner) {
      if (o == fd) o = -1;
    }
  }

  int next = kFirstRequestFd;
  int opens = 0;
  int changes = 0;
  std::array<int, emulator::kGpioLineCount> owner = [] {
    std::array<int, emulator::kGpioLineCount> a{};
    a.fill(-1);
    return a;
  }();
};

constexpr std::array<unsigned long, 6> kChipCalls{
    GPIO_GET_CHIPINFO_IOCTL, GPIO_GET_LINEINFO_IOCTL, GPIO_V2_GET_LINEINFO_IOCTL,
    GPIO_GET_LINEHANDLE_IOCTL, GPIO_V2_GET_LINE_IOCTL, GPIO_GET_LINEEVENT_IOCTL};
constexpr std::array<unsigned long, 6> kRequestCalls{
    GPIOHANDLE_GET_LINE_VALUES_IOCTL, GPIOHANDLE_SET_LINE_VALUES_IOCTL, GPIOHANDLE_SET_CONFIG_IOCTL,
    GPIO_V2_LINE_GET_VALUES_IOCTL,    GPIO_V2_LINE_SET_VALUES_IOCTL,    GPIO_V2_LINE_SET_CONFIG_IOCTL};

void checkRequests(const emulator::GpioRequests& requests, const Host& host) {
  std::array<int, emulator::kGpioLineCount> seen{};
  seen.fill(-1);
  for (const emulator::GpioRequest& r : requests.slots) {
    if (r.fd < 0) continue;
    require(r.count >= 1 && r.count <= emulator::kGpioMaxRequestLines);
    for (std::uint32_t i = 0; i < r.count; ++i) {
      const std::uint32_t line = r.offsets[i];
      require(line < emulator::kGpioLineCount);
      require(seen[line] < 0);  // in one request, once
      seen[line] = r.fd;
      require(host.owner[line] == r.fd);
    }
  }
  for (std::uint32_t line = 0; line < emulator::kGpioLineCount; ++line) {
    require(host.owner[line] == seen[line]);  // no claim left behind
  }
}

}  // namespace

// Records of: an operation byte (bits 0-2 the call among six, bit 3 a request
// descriptor's call instead of the chip's, bit 4 a close of that request
// instead), a byte choosing the request by index, a length byte, and that
// many bytes laid over a zeroed kernel record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = emulator::makeGpioChipState({});
  emulator::GpioRequests requests;
  Host host;
  emulator::GpioChip chip(state, requests, host);
  alignas(8) std::array<std::uint8_t, sizeof(gpio_v2_line_request) + 64> record{};
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t op = data[at];
    const std::uint8_t which = data[at + 1];
    std::size_t length = data[at + 2] * 4U;
    at += 3;
    if (length > size - at) length = size - at;
    record.fill(0);
    std::memcpy(record.data(), data + at, length < record.size() ? length : record.size());
    at += length;

    int fd = -1;
    for (std::size_t n = 0, live = 0; n < requests.slots.size(); ++n) {
      if (requests.slots[n].fd >= 0 && live++ == which % emulator::kGpioMaxRequests) fd = requests.slots[n].fd;
    }
    int result = 0;
    if ((op & 0x10) != 0) {
      if (fd < 0) continue;
      chip.closed(fd);
      host.release(fd);
      require(!chip.isRequest(fd));
    } else if ((op & 0x08) != 0) {
      result = chip.requestIoctl(fd < 0 ? kFirstRequestFd - 1 : fd, kRequestCalls[(op & 7) % 6], record.data());
      if (fd < 0) require(result == -EBADF);
    } else {
      result = chip.chipIoctl(kChipFd, kChipCalls[(op & 7) % 6], record.data());
    }
    require(result == 0 || (result < 0 && result > -4096));
    checkRequests(requests, host);
    static_cast<void>(chip.pins());
  }
  for (std::uint32_t line = 0; line < emulator::kGpioLineCount; ++line) {
    gpio_v2_line_info info{};
    info.offset = line;
    require(chip.chipIoctl(kChipFd, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0);
    require(((info.flags & GPIO_V2_LINE_FLAG_USED) != 0) == (host.owner[line] >= 0));
  }
  return 0;
}
