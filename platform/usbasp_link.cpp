// SPDX-License-Identifier: MIT
#include "platform/usbasp_link.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/fatal_signals.h"
#include "platform/printable_text.h"
#include "platform/setting_text.h"

namespace platform {

namespace {

// The firmware's vendor requests that the link sends.
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kDisconnect = 2;
constexpr std::uint8_t kTransmit = 3;
constexpr std::uint8_t kSetIspSck = 10;
// READEEPROM: wLength bytes from the address in wValue, each with the
// chip's own Read EEPROM instruction. (READFLASH is not used: the
// firmware of 2011 sends Load Extended Address, no instruction of these
// chips, before its first flash read after CONNECT.) 200 bytes a request,
// as avrdude reads blocks; a V-USB device takes at most 254.
constexpr std::uint8_t kReadEeprom = 7;
constexpr std::size_t kMostBlockBytes = 200;
// The quicker clock: the firmware's hardware SPI at 375 kHz, within the SCK
// rule of both chips clocked at 3 MHz or more.
constexpr std::uint32_t kQuickerSckHertz = 375000;

// Device to host, vendor, to the device: every request reads its answer.
constexpr std::uint8_t kRequestType = 0xC0;
constexpr std::uint16_t kReplyCapacity = 4;
constexpr unsigned kTimeoutMilliseconds = 5000;
// A signal action must not hang on a device that stopped answering.
constexpr unsigned kSignalTimeoutMilliseconds = 500;

constexpr const char* kDevicesFolder = "/sys/bus/usb/devices";
constexpr const char* kVendor = "16c0";
constexpr const char* kProduct = "05dc";
constexpr const char* kProductName = "USBasp";

// The interface this process holds, for the fatal-signal handler; written
// before the action is registered. The programs hold one at a time.
struct HeldUsbasp {
  std::atomic<int> fd{-1};
  std::atomic<DeviceCalls*> calls{nullptr};
  std::atomic<bool> connected{false};
  std::array<std::uint8_t, kReplyCapacity> reply{};
  unsigned int interface = 0;
};
HeldUsbasp heldUsbasp;

// One vendor request; the reply's length, or -1 with errno set.
// Async-signal-safe: one ioctl.
int vendorRequest(DeviceCalls& calls, int fd, std::uint8_t code, std::uint16_t value,
                  std::uint16_t index, std::span<std::uint8_t> reply,
                  unsigned timeoutMilliseconds) {
  usbdevfs_ctrltransfer transfer{};
  transfer.bRequestType = kRequestType;
  transfer.bRequest = code;
  transfer.wValue = value;
  transfer.wIndex = index;
  transfer.wLength = static_cast<std::uint16_t>(reply.size());
  transfer.timeout = timeoutMilliseconds;
  transfer.data = reply.data();
  return calls.ioctl(fd, USBDEVFS_CONTROL, &transfer);
}

// Run from the fatal-signal handler: the chip released, the LED off, the
// interface free. Async-signal-safe: three system calls on the slot.
void disconnectOnSignal(int fd) {
  int expected = fd;
  if (!heldUsbasp.fd.compare_exchange_strong(expected, -1)) return;
  DeviceCalls& calls = *heldUsbasp.calls.load();
  if (heldUsbasp.connected.load()) {
    vendorRequest(calls, fd, kDisconnect, 0, 0, heldUsbasp.reply, kSignalTimeoutMilliseconds);
  }
  calls.ioctl(fd, USBDEVFS_RELEASEINTERFACE, &heldUsbasp.interface);
  calls.close(fd);
}

// A sysfs attribute's text without its line end; nullopt when unreadable.
std::optional<std::string> attribute(DeviceCalls& calls, const std::string& path) {
  const int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 256> buffer{};
  const long n = calls.read(fd, buffer.data(), buffer.size());
  calls.close(fd);
  if (n < 0) return std::nullopt;
  std::string text(buffer.data(), static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A bus or device number: at most three digits.
std::optional<unsigned> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return decimalValue(*text, 3);
}

struct Found {
  unsigned bus = 0;
  unsigned device = 0;
  std::optional<std::string> serial;
};

std::vector<Found> findUsbasps(DeviceCalls& calls) {
  std::vector<Found> found;
  for (const std::string& name : calls.folderEntries(kDevicesFolder)) {
    // Interfaces (1-1:1.0) carry no device attributes.
    if (name.find(':') != std::string::npos) continue;
    const std::string folder = std::string(kDevicesFolder) + "/" + name + "/";
    if (attribute(calls, folder + "idVendor") != kVendor) continue;
    if (attribute(calls, folder + "idProduct") != kProduct) continue;
    if (attribute(calls, folder + "product") != kProductName) continue;
    const std::optional<unsigned> bus = decimal(attribute(calls, folder + "busnum"));
    const std::optional<unsigned> device = decimal(attribute(calls, folder + "devnum"));
    if (!bus || !device) continue;
    found.push_back({*bus, *device, attribute(calls, folder + "serial")});
  }
  return found;
}

std::string threeDigits(unsigned value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%03u", value % 1000);
  return text.data();
}

std::string nodePath(const Found& f) {
  return "/dev/bus/usb/" + threeDigits(f.bus) + "/" + threeDigits(f.device);
}

std::string named(const Found& f) {
  return "USBasp（バス " + threeDigits(f.bus) + " デバイス " + threeDigits(f.device) + "）";
}

std::string sckText(std::uint32_t hertz) { return std::to_string(hertz) + " Hz"; }

// No address chooses the USBasp, and so none changes a refusal.
AdapterOpening failure(std::string reason) {
  return {nullptr, nullptr, std::move(reason), {}, false};
}

// What a request fails with once the device has been unplugged.
bool unplugged(int error) {
  return error == ENODEV || error == ESHUTDOWN || error == EPROTO || error == ENOENT;
}

// Why a request failed, in one line.
std::string requestReason(int error, const std::string& name) {
  if (unplugged(error)) return name + "が外されました（USB の接続を確かめてください）";
  switch (error) {
    case ETIMEDOUT:
      return name + "が応答しません";
    case EPIPE:
      return name + "が要求を受け付けません";
    default:
      return name + ": " + std::strerror(error);
  }
}

// A reply of another length than the request gives.
std::string wrongLengthReason(const std::string& name, const char* what, long n, int expected) {
  return name + "の " + what + " の応答が " + std::to_string(n) + " バイトです（" +
         std::to_string(expected) + " バイトのはずです）";
}

class UsbaspLink final : public AdapterLink {
 public:
  UsbaspLink(DeviceCalls& calls, int fd, std::string name, std::uint8_t sckOption, bool hasSck)
      : calls_(calls), fd_(fd), name_(std::move(name)), sckOption_(sckOption), hasSck_(hasSck) {
    heldUsbasp.calls.store(&calls);
    heldUsbasp.connected.store(false);
    heldUsbasp.interface = 0;
    heldUsbasp.fd.store(fd);
    signalRelease_ = registerCleanup(disconnectOnSignal, fd);
  }
  ~UsbaspLink() override {
    // Disconnected while the signal action still stands in for it; also
    // after a failure, unless the device is gone, so that a timed-out or
    // misanswered request does not leave RESET held.
    if (connected_ && !gone_) disconnect();
    unregisterCleanup(signalRelease_);
    int expected = fd_;
    heldUsbasp.fd.compare_exchange_strong(expected, -1);
    unsigned int interface = 0;
    calls_.ioctl(fd_, USBDEVFS_RELEASEINTERFACE, &interface);
    calls_.close(fd_);
  }
  UsbaspLink(const UsbaspLink&) = delete;
  UsbaspLink& operator=(const UsbaspLink&) = delete;

  bool release() override {
    if (!failure_.empty()) return false;
    if (!connected_) return true;
    return disconnect();
  }
  bool prepare() override { return failure_.empty(); }
  bool enterProgramming() override {
    if (!failure_.empty()) return false;
    if (hasSck_ && !setSck()) return false;
    return connect();
  }
  Answer transfer(const Instruction& instruction) override {
    if (!failure_.empty()) return std::nullopt;
    const auto& b = instruction.bytes;
    const long n = request(kTransmit, static_cast<std::uint16_t>(b[0] | (b[1] << 8)),
                           static_cast<std::uint16_t>(b[2] | (b[3] << 8)));
    if (n < 0) return std::nullopt;
    if (n != 4) return wrongLength("TRANSMIT", n, 4);
    return reply_[3];
  }
  bool led(bool on) override {
    if (!failure_.empty()) return false;
    if (on) return connect();
    return !connected_ || disconnect();
  }
  std::string failure() const override { return failure_; }
  bool quickerClock(bool on) override {
    if (!hasSck_) return false;
    quicker_ = on;
    return true;
  }
  bool transferBatch(std::span<const Instruction> instructions,
                     std::span<std::uint8_t> answers) override {
    std::size_t at = 0;
    while (at < instructions.size()) {
      const std::size_t run = eepromRunAt(instructions.subspan(at));
      if (run >= 2) {
        if (!readEepromBlock(instructions[at], answers.subspan(at, run))) return false;
        at += run;
        continue;
      }
      const Answer answer = transfer(instructions[at]);
      if (!answer) return false;
      answers[at++] = *answer;
    }
    return true;
  }

 private:
  // EEPROM reads of one address after the other at the front, up to a block.
  static std::size_t eepromRunAt(std::span<const Instruction> instructions) {
    const auto addressOf = [](const Instruction& i) {
      return static_cast<std::size_t>(i.bytes[1] << 8 | i.bytes[2]);
    };
    const auto isRead = [&](const Instruction& i, std::size_t address) {
      return i.readsFourth && i.bytes[0] == 0xA0 && addressOf(i) == address;
    };
    if (instructions.empty()) return 0;
    const std::size_t first = addressOf(instructions[0]);
    std::size_t n = 0;
    while (n < instructions.size() && n < kMostBlockBytes && isRead(instructions[n], first + n)) ++n;
    return n;
  }

  bool readEepromBlock(const Instruction& first, std::span<std::uint8_t> out) {
    if (!failure_.empty()) return false;
    const auto address = static_cast<std::uint16_t>(first.bytes[1] << 8 | first.bytes[2]);
    const int n = vendorRequest(calls_, fd_, kReadEeprom, address, 0, out, kTimeoutMilliseconds);
    if (n < 0) {
      gone_ = unplugged(errno);
      failure_ = requestReason(errno, name_);
      return false;
    }
    if (static_cast<std::size_t>(n) != out.size()) {
      wrongLength("READEEPROM", n, static_cast<int>(out.size()));
      return false;
    }
    return true;
  }

  // One request; the reply's length, or -1 with the link failed.
  long request(std::uint8_t code, std::uint16_t value, std::uint16_t index) {
    reply_.fill(0);
    const int n = vendorRequest(calls_, fd_, code, value, index, reply_, kTimeoutMilliseconds);
    if (n < 0) {
      gone_ = unplugged(errno);
      failure_ = requestReason(errno, name_);
      return -1;
    }
    return n;
  }

  std::nullopt_t wrongLength(const char* what, long n, int expected) {
    failure_ = wrongLengthReason(name_, what, n, expected);
    return std::nullopt;
  }

  bool setSck() {
    const std::uint8_t option =
        quicker_ ? std::max(sckOption_, usbaspSckOption(kQuickerSckHertz)) : sckOption_;
    const long n = request(kSetIspSck, option, 0);
    if (n < 0) return false;
    if (n != 1) {
      wrongLength("SETISPSCK", n, 1);
      return false;
    }
    return true;
  }
  // A signal may come while CONNECT or DISCONNECT is on its way, when the
  // device may or may not have it: the action then disconnects (a second
  // DISCONNECT does nothing), so the device counts as connected from before
  // CONNECT until DISCONNECT has come back. So it does for the end: a
  // CONNECT that timed out may still have reached the device.
  bool connect() {
    heldUsbasp.connected.store(true);
    connected_ = true;
    return request(kConnect, 0, 0) >= 0;
  }
  bool disconnect() {
    // A failed DISCONNECT leaves nothing more to send.
    const bool sent = request(kDisconnect, 0, 0) >= 0;
    connected_ = false;
    heldUsbasp.connected.store(false);
    return sent;
  }

  DeviceCalls& calls_;
  int fd_;
  std::string name_;
  std::uint8_t sckOption_;
  bool hasSck_;
  bool quicker_ = false;
  bool connected_ = false;
  bool gone_ = false;
  std::array<std::uint8_t, kReplyCapacity> reply_{};
  std::string failure_;
  int signalRelease_ = -1;
};

// Asks the firmware for the rate once, before the link is handed out:
// 1 if it set it, 0 if it has no such request, -1 (errno) if it failed,
// any other length as it came.
long probeSck(DeviceCalls& calls, int fd, std::uint8_t option) {
  std::array<std::uint8_t, kReplyCapacity> reply{};
  return vendorRequest(calls, fd, kSetIspSck, option, 0, reply, kTimeoutMilliseconds);
}

}  // namespace

std::uint8_t usbaspSckOption(std::uint32_t hertz) {
  for (std::size_t i = 0; i < std::size(kUsbaspSckRates); ++i) {
    if (kUsbaspSckRates[i] == hertz) return static_cast<std::uint8_t>(i + 1);
  }
  return 0;
}

UsbaspAdapterAccess::UsbaspAdapterAccess(UsbaspSettings settings, DeviceCalls& calls)
    : settings_(std::move(settings)), calls_(calls) {}

AdapterOpening UsbaspAdapterAccess::open(std::uint16_t) {
  std::vector<Found> found = findUsbasps(calls_);
  if (settings_.serial) {
    std::erase_if(found, [&](const Found& f) { return f.serial != settings_.serial; });
    if (found.empty()) {
      return failure("シリアル番号「" + printableText(*settings_.serial) +
                     "」の USBasp が見つかりません");
    }
  }
  if (found.empty()) return failure("USBasp が見つかりません（USB の接続を確かめてください）");
  if (found.size() > 1) {
    std::string serials;
    for (const Found& f : found) {
      serials += serials.empty() ? "" : ", ";
      serials += f.serial ? printableText(*f.serial) : "（なし）";
    }
    return failure("USBasp が " + std::to_string(found.size()) +
                   " 台あります（KORNWICK_ADAPTER=usbasp:serial=… で選んでください: " + serials +
                   "）");
  }
  const Found& usbasp = found.front();
  const std::string path = nodePath(usbasp);
  const std::string name = named(usbasp);
  const int fd = calls_.open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      return failure(path + " のアクセス権がありません（udev ルール " +
                     std::string(kUsbaspUdevRule) + " を入れ plugdev グループに入ってください）");
    }
    if (error == ENOENT || error == ENODEV) return failure(requestReason(ENODEV, name));
    return failure(path + ": " + std::strerror(error));
  }
  unsigned int interface = 0;
  if (calls_.ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface) != 0) {
    const int error = errno;
    calls_.close(fd);
    if (error == EBUSY) return failure(name + "は他のプログラムが使用中です");
    return failure(requestReason(error, name));
  }
  const std::uint32_t hertz = settings_.sckHertz.value_or(kUsbaspDefaultSckHertz);
  const std::uint8_t option = usbaspSckOption(hertz);
  const long probed = probeSck(calls_, fd, option);
  if (probed < 0 || probed > 1) {
    const std::string reason =
        probed < 0 ? requestReason(errno, name) : wrongLengthReason(name, "SETISPSCK", probed, 1);
    calls_.ioctl(fd, USBDEVFS_RELEASEINTERFACE, &interface);
    calls_.close(fd);
    return failure(reason);
  }
  std::string description = "ＵＳＢａｓｐ ---- [ バス " + threeDigits(usbasp.bus) + " デバイス " +
                            threeDigits(usbasp.device) + " ]";
  if (usbasp.serial && !usbasp.serial->empty()) {
    description += " シリアル " + printableText(*usbasp.serial);
  }
  description += probed == 1 ? " SCK " + sckText(hertz)
                             : " SCK はファームウェアのまま（SETISPSCK に応答がありません）";
  return {nullptr, std::make_unique<UsbaspLink>(calls_, fd, name, option, probed == 1), {},
          description, false};
}

std::unique_ptr<AdapterAccess> makeAdapterAccess(const UsbaspSettings& settings,
                                                 const std::string&) {
  return std::make_unique<UsbaspAdapterAccess>(settings);
}

}  // namespace platform
