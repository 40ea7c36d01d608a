// SPDX-License-Identifier: MIT
#include "platform/adapters/usbtiny_link.h"

#include <array>
#include <cerrno>
#include <memory>

#include "platform/printable_text.h"
#include "platform/adapters/usb_devices.h"

namespace platform {

namespace {

// The firmware's vendor requests that the link sends.
constexpr std::uint8_t kPowerUp = 5;
constexpr std::uint8_t kPowerDown = 6;
constexpr std::uint8_t kSpi = 7;
// POWERUP's wIndex: the level RESET is driven to.
constexpr std::uint16_t kResetLow = 0;

constexpr std::uint16_t kSpiReply = 4;
constexpr unsigned kTimeoutMilliseconds = 5000;

constexpr UsbId kUsbtinyIds[] = {
    {0x1781, 0x0C9F}, {0x2341, 0x0049}, {0x2A03, 0x0049}, {0x16D0, 0x0BA5}, {0x1209, 0x6570}};
constexpr UsbFamily kUsbtiny{"USBtiny", "usbtiny", kUsbtinyIds, std::nullopt, kUsbtinyUdevRule};

// No address chooses the USBtiny, and so none changes a refusal.
AdapterOpening failure(std::string reason) {
  return {nullptr, nullptr, std::move(reason), {}, false};
}

class UsbtinyLink final : public AdapterLink {
 public:
  UsbtinyLink(DeviceCalls& calls, int fd, std::string name, std::uint8_t sckMicroseconds)
      : calls_(calls), fd_(fd), name_(std::move(name)), sck_(sckMicroseconds) {
    signalRelease_ = holdUsbDevice(calls, fd, kPowerDown, 0);
  }
  ~UsbtinyLink() override {
    // Powered down while the signal action still stands in for it; also
    // after a failure, unless the device is gone, so that RESET is not left
    // held.
    if (powered_ && !gone_) powerDown();
    letGoUsbDevice(fd_, signalRelease_);
    closeUsbDevice(calls_, fd_);
  }
  UsbtinyLink(const UsbtinyLink&) = delete;
  UsbtinyLink& operator=(const UsbtinyLink&) = delete;

  bool release() override {
    if (!failure_.empty()) return false;
    return !powered_ || powerDown();
  }
  bool prepare() override { return failure_.empty(); }
  bool enterProgramming() override {
    if (!failure_.empty()) return false;
    return powerUp();
  }
  Answer transfer(const Instruction& instruction) override {
    if (!failure_.empty()) return std::nullopt;
    const auto& b = instruction.bytes;
    std::array<std::uint8_t, kSpiReply> reply{};
    const long n = request(kSpi, static_cast<std::uint16_t>(b[0] | (b[1] << 8)),
                           static_cast<std::uint16_t>(b[2] | (b[3] << 8)), reply.data(), kSpiReply);
    if (n < 0) return std::nullopt;
    if (n != kSpiReply) {
      failure_ = usbWrongLengthReason(name_, "SPI", n, kSpiReply);
      return std::nullopt;
    }
    return reply[3];
  }
  bool led(bool on) override {
    if (!failure_.empty()) return false;
    if (on) return powerUp();
    return !powered_ || powerDown();
  }
  std::string failure() const override { return failure_; }

 private:
  // One request; the reply's length, or -1 with the link failed.
  long request(std::uint8_t code, std::uint16_t value, std::uint16_t index, std::uint8_t* reply,
               std::uint16_t length) {
    const int n = usbVendorRequest(calls_, fd_, code, value, index, reply, length, kTimeoutMilliseconds);
    if (n < 0) {
      gone_ = usbUnplugged(errno);
      failure_ = usbRequestReason(errno, name_);
      return -1;
    }
    return n;
  }
  // A signal may come while POWERUP or POWERDOWN is on its way: the device
  // counts as powered from before POWERUP until POWERDOWN has come back, so
  // that the action powers it down (a second POWERDOWN does nothing). So it
  // does for the end: a POWERUP that timed out may still have reached it.
  bool powerUp() {
    markUsbDeviceOn(true);
    powered_ = true;
    return request(kPowerUp, sck_, kResetLow, nullptr, 0) >= 0;
  }
  bool powerDown() {
    // A failed POWERDOWN leaves nothing more to send.
    const bool sent = request(kPowerDown, 0, 0, nullptr, 0) >= 0;
    powered_ = false;
    markUsbDeviceOn(false);
    return sent;
  }

  DeviceCalls& calls_;
  int fd_;
  std::string name_;
  std::uint8_t sck_;
  bool powered_ = false;
  bool gone_ = false;
  std::string failure_;
  int signalRelease_ = -1;
};

}  // namespace

UsbtinyAdapterAccess::UsbtinyAdapterAccess(UsbtinySettings settings, DeviceCalls& calls)
    : settings_(std::move(settings)), calls_(calls) {}

AdapterOpening UsbtinyAdapterAccess::open(std::uint16_t) {
  const UsbChoice chosen = chooseUsbDevice(findUsbDevices(calls_, kUsbtiny), settings_.serial, kUsbtiny);
  if (!chosen.device) return failure(chosen.failure);
  const UsbDevice& usbtiny = *chosen.device;
  const UsbOpening opening = openUsbDevice(calls_, usbtiny, kUsbtiny);
  if (opening.fd < 0) return failure(opening.failure);
  const std::uint8_t sck = settings_.sckMicroseconds.value_or(kUsbtinyDefaultSckMicroseconds);
  std::string description = "ＵＳＢｔｉｎｙ ---- [ " + usbPlace(usbtiny) + " ]";
  if (usbtiny.serial && !usbtiny.serial->empty()) {
    description += " シリアル " + printableText(*usbtiny.serial);
  }
  description += " SCK 周期 " + std::to_string(sck) + " マイクロ秒";
  return {nullptr,
          std::make_unique<UsbtinyLink>(calls_, opening.fd, usbDeviceName(kUsbtiny, usbtiny), sck),
          {},
          description,
          false};
}

std::unique_ptr<AdapterAccess> makeAdapterAccess(const UsbtinySettings& settings,
                                                 const std::string&) {
  return std::make_unique<UsbtinyAdapterAccess>(settings);
}

}  // namespace platform
