// SPDX-License-Identifier: MIT
#include "platform/adapters/gpio_port.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/fatal_signals.h"
#include "platform/printable_text.h"

namespace platform {

namespace {

// The lines in the order they are requested: MOSI, SCK, RESET, LED if
// wired, MISO last. Value bitmaps index this order.
struct RequestLayout {
  static constexpr std::size_t kMosi = 0, kSck = 1, kReset = 2, kLed = 3;

  std::array<GpioLine, 5> lines{};
  std::array<const char*, 5> names{};
  std::size_t count = 0;
  bool led = false;
  std::size_t miso = 0;
  std::uint64_t outputs = 0;  // mask of the output lines
  std::uint64_t inverted = 0;

  explicit RequestLayout(const GpioWiring& w) : led(w.led.has_value()) {
    add(w.mosi, "mosi");
    add(w.sck, "sck");
    add(w.reset, "reset");
    if (led) add(*w.led, "led");
    outputs = (std::uint64_t{1} << count) - 1;
    miso = count;
    add(w.miso, "miso");
  }

  // The line levels (bits, mask) that set the pins: RESET high lets the
  // chip run, the LED line high lights it.
  gpio_v2_line_values valuesFor(const PinLevels& pins) const {
    const auto bit = [](bool level, std::size_t index) {
      return level ? std::uint64_t{1} << index : std::uint64_t{0};
    };
    std::uint64_t bits = bit(pins.mosi, kMosi) | bit(pins.sck, kSck) | bit(!pins.resetHeld, kReset);
    if (led) bits |= bit(pins.led, kLed);
    return {(bits ^ inverted) & outputs, outputs};
  }

  bool misoFrom(const gpio_v2_line_values& read) const {
    return (((read.bits ^ inverted) >> miso) & 1U) != 0;
  }

 private:
  void add(const GpioLine& line, const char* name) {
    if (line.inverted) inverted |= std::uint64_t{1} << count;
    names[count] = name;
    lines[count++] = line;
  }
};

// The line request this process holds, for the fatal-signal handler: a
// signal can only reach the program's state through a process-wide slot.
// The calls and the idle values are stored before the descriptor is
// published; the programs hold one request at a time.
struct HeldLines {
  std::atomic<int> fd{-1};
  std::atomic<DeviceCalls*> calls{nullptr};
  std::atomic<std::uint64_t> idleBits{0};
  std::atomic<std::uint64_t> idleMask{0};
};
HeldLines heldLines;

// Run from the fatal-signal handler while the lines are held: they are set
// idle and released before the process ends. Async-signal-safe: two system
// calls on the published descriptor.
void idleAndReleaseOnSignal(int fd) {
  int expected = fd;
  if (!heldLines.fd.compare_exchange_strong(expected, -1)) return;
  DeviceCalls& calls = *heldLines.calls.load();
  gpio_v2_line_values idle{};
  idle.bits = heldLines.idleBits.load();
  idle.mask = heldLines.idleMask.load();
  calls.ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, &idle);
  calls.close(fd);
}

int holdForSignals(DeviceCalls& calls, int fd, const gpio_v2_line_values& idle) {
  heldLines.calls.store(&calls);
  heldLines.idleBits.store(idle.bits);
  heldLines.idleMask.store(idle.mask);
  heldLines.fd.store(fd);
  return registerCleanup(idleAndReleaseOnSignal, fd);
}

void forgetForSignals(int handle, int fd) {
  unregisterCleanup(handle);
  int expected = fd;
  heldLines.fd.compare_exchange_strong(expected, -1);
}

class GpioPins final : public AdapterPins {
 public:
  GpioPins(DeviceCalls& calls, int lineFd, const RequestLayout& layout)
      : calls_(calls),
        fd_(lineFd),
        layout_(layout),
        signalRelease_(holdForSignals(calls, lineFd, layout.valuesFor(PinLevels{}))) {}
  ~GpioPins() override {
    forgetForSignals(signalRelease_, fd_);
    calls_.close(fd_);
  }
  GpioPins(const GpioPins&) = delete;
  GpioPins& operator=(const GpioPins&) = delete;

  void set(const PinLevels& levels) override {
    gpio_v2_line_values values = layout_.valuesFor(levels);
    calls_.ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &values);
  }

  // Only the wired lines count: the control lines have none here, and an
  // unwired LED none either.
  bool moves(const PinLevels& from, const PinLevels& to) const override {
    const gpio_v2_line_values before = layout_.valuesFor(from);
    const gpio_v2_line_values after = layout_.valuesFor(to);
    return before.bits != after.bits || before.mask != after.mask;
  }

  bool miso() override {
    gpio_v2_line_values values{};
    values.mask = std::uint64_t{1} << layout_.miso;
    if (calls_.ioctl(fd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) return false;
    return layout_.misoFrom(values);
  }

 private:
  DeviceCalls& calls_;
  int fd_;
  RequestLayout layout_;
  int signalRelease_;
};

// The lines are the same for every address, and so is a refusal.
AdapterOpening failure(std::string reason) {
  return {nullptr, nullptr, std::move(reason), {}, false};
}

std::string lineName(const RequestLayout& layout, std::size_t index) {
  return "ライン " + std::to_string(layout.lines[index].offset) + "（" + layout.names[index] + "）";
}

std::string openReason(int error, const std::string& chip) {
  switch (error) {
    case EACCES:
    case EPERM:
      return chip + " のアクセス権がありません（" + chip + " を持つグループに入ってください）";
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return chip + " がありません（gpioinfo で GPIO チップを確かめてください）";
    default:
      return chip + ": " + std::strerror(error);
  }
}

// A C string from a fixed-size kernel field that may lack its terminator.
std::string fieldText(const char* field, std::size_t size) {
  return {field, strnlen(field, size)};
}

// Names the first wired line that another program holds, and the holder.
std::string busyReason(DeviceCalls& calls, int chipFd, const RequestLayout& layout,
                       const std::string& chip) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    gpio_v2_line_info info{};
    info.offset = layout.lines[i].offset;
    if (calls.ioctl(chipFd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) break;
    if ((info.flags & GPIO_V2_LINE_FLAG_USED) == 0) continue;
    const std::string consumer = fieldText(info.consumer, sizeof info.consumer);
    const std::string holder = consumer.empty() ? "他のプログラム" : "「" + printableText(consumer) + "」";
    return chip + " の" + lineName(layout, i) + "は" + holder + "が使用中です";
  }
  return chip + " のラインは他のプログラムが使用中です";
}

gpio_v2_line_request lineRequest(const RequestLayout& layout, const std::string& consumer) {
  gpio_v2_line_request request{};
  for (std::size_t i = 0; i < layout.count; ++i) request.offsets[i] = layout.lines[i].offset;
  consumer.copy(request.consumer, sizeof request.consumer - 1);
  request.num_lines = static_cast<std::uint32_t>(layout.count);
  request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  request.config.num_attrs = 2;
  gpio_v2_line_config_attribute& input = request.config.attrs[0];
  input.attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
  input.attr.flags = GPIO_V2_LINE_FLAG_INPUT;
  input.mask = std::uint64_t{1} << layout.miso;
  gpio_v2_line_config_attribute& start = request.config.attrs[1];
  const gpio_v2_line_values idle = layout.valuesFor(PinLevels{});
  start.attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  start.attr.values = idle.bits;
  start.mask = idle.mask;
  return request;
}

// Requests the lines on an open chip; the line descriptor, or the reason.
struct LinesRequested {
  int fd = -1;
  std::string failure;
};

LinesRequested requestLines(DeviceCalls& calls, int chipFd, const RequestLayout& layout,
                            const std::string& chip, const std::string& consumer) {
  gpiochip_info chipInfo{};
  if (calls.ioctl(chipFd, GPIO_GET_CHIPINFO_IOCTL, &chipInfo) != 0) {
    const int error = errno;
    if (error == ENOTTY || error == EINVAL) return {-1, chip + " は GPIO チップではありません"};
    return {-1, openReason(error, chip)};
  }
  for (std::size_t i = 0; i < layout.count; ++i) {
    if (layout.lines[i].offset >= chipInfo.lines) {
      return {-1, chip + " に" + lineName(layout, i) + "がありません（ラインは 0〜" +
                      std::to_string(chipInfo.lines == 0 ? 0 : chipInfo.lines - 1) + "）"};
    }
  }
  gpio_v2_line_request request = lineRequest(layout, consumer);
  if (calls.ioctl(chipFd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    const int error = errno;
    if (error == EBUSY) return {-1, busyReason(calls, chipFd, layout, chip)};
    if (error == ENOTTY) {
      return {-1, chip + " は GPIO uAPI v2 に対応していません（Linux 5.10 以降が必要です）"};
    }
    return {-1, openReason(error, chip)};
  }
  if (request.fd <= 0) return {-1, chip + ": ラインを要求できませんでした"};
  return {request.fd, {}};
}

}  // namespace

GpioAdapterAccess::GpioAdapterAccess(GpioWiring wiring, std::string consumer, DeviceCalls& calls)
    : wiring_(std::move(wiring)), consumer_(std::move(consumer)), calls_(calls) {}

AdapterOpening GpioAdapterAccess::open(std::uint16_t) {
  const RequestLayout layout(wiring_);
  const int chipFd = calls_.open(wiring_.chip.c_str(), O_RDWR | O_CLOEXEC);
  if (chipFd < 0) {
    const int error = errno;
    // Opening a socket fails with ENXIO, as a device without its driver does.
    if (error == ENXIO && calls_.kindOf(wiring_.chip.c_str()) == PathKind::socket) {
      return failure(wiring_.chip + " は GPIO チップではありません");
    }
    return failure(openReason(error, wiring_.chip));
  }
  const LinesRequested requested = requestLines(calls_, chipFd, layout, wiring_.chip, consumer_);
  calls_.close(chipFd);
  if (requested.fd < 0) return failure(requested.failure);
  return {std::make_unique<GpioPins>(calls_, requested.fd, layout), nullptr, {},
          "ＧＰＩＯ ---- [ " + wiring_.chip + " ] " + formatGpioLines(wiring_), false};
}

}  // namespace platform

namespace platform {

std::unique_ptr<AdapterAccess> makeAdapterAccess(const GpioWiring& settings,
                                                 const std::string& consumer) {
  return std::make_unique<GpioAdapterAccess>(settings, consumer);
}

}  // namespace platform
