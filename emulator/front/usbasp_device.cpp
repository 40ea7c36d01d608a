// SPDX-License-Identifier: MIT
#include "emulator/front/usbasp_device.h"

#include <cerrno>
#include <cstring>

#include "emulator/adapters/usbasp_firmware.h"

namespace emulator {

namespace {

// The most a reply carries (the firmware's block reads take up to 254).
constexpr std::size_t kReplyCapacity = 256;

// The firmware's wires on the chip model, its time waited out for real.
class FrontWires final : public UsbaspWires {
 public:
  explicit FrontWires(FrontRun& run) : run_(run) {}
  void set(const WireLevels& pins) override { run_.writePins(pins); }
  bool miso() override { return run_.state().emulation.miso; }
  void elapse(std::uint64_t nanoseconds) override { run_.elapse(nanoseconds); }

 private:
  FrontRun& run_;
};

}  // namespace

int UsbaspNode::vendorControl(const usbdevfs_ctrltransfer& transfer, std::uint8_t* data) {
  const bool in = (transfer.bRequestType & 0x80) != 0;
  const bool vendor = (transfer.bRequestType & 0x60) == 0x40;
  if (!vendor) return failWith(EPIPE);  // a class request is stalled
  FrontWires wires(run());
  if (!in) {
    const std::size_t n = usbaspWriteRequest(run().state().usbasp, wires, transfer.bRequest, transfer.wValue,
                                             transfer.wIndex, data, transfer.wLength);
    return static_cast<int>(n);
  }
  std::array<std::uint8_t, kReplyCapacity> reply{};
  const std::size_t capacity = transfer.wLength < reply.size() ? transfer.wLength : reply.size();
  const std::size_t n = usbaspRequest(run().state().usbasp, wires, transfer.bRequest, transfer.wValue,
                                      transfer.wIndex, reply.data(), capacity);
  std::memcpy(data, reply.data(), n);
  return static_cast<int>(n);
}

}  // namespace emulator
