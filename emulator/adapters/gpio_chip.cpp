// SPDX-License-Identifier: MIT
#include "emulator/adapters/gpio_chip.h"

#include <linux/gpio.h>

#include <cerrno>
#include <cstring>

namespace emulator {

namespace {

constexpr const char* kChipName = "gpiochip0";
constexpr const char* kChipLabel = "pinctrl-bcm2835";

constexpr std::uint64_t kV2Bias = GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                                  GPIO_V2_LINE_FLAG_BIAS_DISABLED;
constexpr std::uint64_t kV2Drive = GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
constexpr std::uint64_t kV2Edge = GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
constexpr std::uint64_t kV2Direction = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_OUTPUT;
constexpr std::uint64_t kV2Clock = GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME | GPIO_V2_LINE_FLAG_EVENT_CLOCK_HTE;
constexpr std::uint64_t kV2Valid = GPIO_V2_LINE_FLAG_ACTIVE_LOW | kV2Direction | kV2Drive | kV2Bias | kV2Edge | kV2Clock;

constexpr std::uint32_t kV1Bias =
    GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN | GPIOHANDLE_REQUEST_BIAS_DISABLE;
constexpr std::uint32_t kV1Drive = GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE;
constexpr std::uint32_t kV1Direction = GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT;
constexpr std::uint32_t kV1Valid = kV1Direction | GPIOHANDLE_REQUEST_ACTIVE_LOW | kV1Drive | kV1Bias;

int bitCount(std::uint64_t v) { return __builtin_popcountll(v); }

template <typename T>
bool allZero(const T& padding) {
  for (const auto& p : padding) {
    if (p != 0) return false;
  }
  return true;
}

// The kernel's rules for one line's v2 flags.
int checkV2Flags(std::uint64_t flags) {
  if ((flags & ~kV2Valid) != 0) return -EINVAL;
  if ((flags & kV2Direction) == kV2Direction) return -EINVAL;
  if ((flags & kV2Clock) == kV2Clock) return -EINVAL;
  if ((flags & kV2Edge) != 0 && (flags & GPIO_V2_LINE_FLAG_INPUT) == 0) return -EINVAL;
  if ((flags & kV2Drive) == kV2Drive) return -EINVAL;
  if ((flags & kV2Drive) != 0 && (flags & GPIO_V2_LINE_FLAG_OUTPUT) == 0) return -EINVAL;
  if ((flags & kV2Bias) != 0 && (flags & kV2Direction) == 0) return -EINVAL;
  if (bitCount(flags & kV2Bias) > 1) return -EINVAL;
  // No edge events: the front has no event queue to read them from.
  if ((flags & kV2Edge) != 0) return -EOPNOTSUPP;
  return 0;
}

int checkV1Flags(std::uint32_t flags) {
  if ((flags & ~kV1Valid) != 0) return -EINVAL;
  if ((flags & kV1Direction) == kV1Direction) return -EINVAL;
  if ((flags & kV1Drive) == kV1Drive) return -EINVAL;
  if ((flags & kV1Drive) != 0 && (flags & GPIOHANDLE_REQUEST_OUTPUT) == 0) return -EINVAL;
  if ((flags & kV1Bias) != 0 && (flags & kV1Direction) == 0) return -EINVAL;
  if (bitCount(flags & kV1Bias) > 1) return -EINVAL;
  return 0;
}

struct V2Line {
  std::uint64_t flags;
  bool value;
};

// Line `index` of a request: the config's flags unless an attribute
// overrides them, and its output value.
V2Line v2Line(const gpio_v2_line_config& config, std::uint32_t index) {
  V2Line line{config.flags, false};
  const std::uint64_t bit = std::uint64_t{1} << index;
  for (std::uint32_t a = 0; a < config.num_attrs; ++a) {
    const gpio_v2_line_config_attribute& attr = config.attrs[a];
    if ((attr.mask & bit) == 0) continue;
    if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS) line.flags = attr.attr.flags;
    if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) line.value = (attr.attr.values & bit) != 0;
  }
  return line;
}

void copyName(char* out, const char* text) {
  std::size_t i = 0;
  for (; i + 1 < kGpioNameSize && text[i] != '\0'; ++i) out[i] = text[i];
  out[i] = '\0';
}

std::uint64_t lowBits(std::uint32_t count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

}  // namespace

GpioChipState makeGpioChipState(const GpioChipWiring& wiring) {
  GpioChipState state{};
  state.wiring = wiring;
  return state;
}

bool validGpioChipWiring(const GpioChipWiring& w) {
  const std::array<std::uint32_t, 5> lines{w.mosi, w.sck, w.miso, w.reset, w.led};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool optional = i == 4 && lines[i] == kGpioNoLine;
    if (!optional && lines[i] >= kGpioLineCount) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (lines[i] == lines[j]) return false;
    }
  }
  return true;
}

GpioRequest* GpioChip::find(int fd) {
  for (GpioRequest& r : r_.slots) {
    if (r.fd == fd && fd >= 0) return &r;
  }
  return nullptr;
}

const GpioRequest* GpioChip::find(int fd) const { return const_cast<GpioChip*>(this)->find(fd); }

void GpioChip::nameOf(std::uint32_t line, char* out) const {
  const GpioChipWiring& w = s_.wiring;
  const char* role = line == w.mosi    ? "MOSI"
                     : line == w.sck   ? "SCK"
                     : line == w.miso  ? "MISO"
                     : line == w.reset ? "RESET"
                     : line == w.led   ? "LED"
                                       : nullptr;
  if (role != nullptr) {
    copyName(out, role);
    return;
  }
  copyName(out, "GPIO");
  std::size_t n = 4;
  if (line >= 10) out[n++] = static_cast<char>('0' + line / 10);
  out[n++] = static_cast<char>('0' + line % 10);
  out[n] = '\0';
}

// What the line shows: its driven level, else what pulls it; an undriven
// RESET reads high through the chip's own pull-up.
bool GpioChip::pinLevel(std::uint32_t line) const {
  const GpioChipLine& l = s_.lines[line];
  if (l.output != 0) return l.level != 0;
  if (line == s_.wiring.miso) return host_.miso();
  if (l.bias == GpioBias::pullUp) return true;
  if (l.bias == GpioBias::pullDown) return false;
  return line == s_.wiring.reset;
}

bool GpioChip::lineValue(std::uint32_t line) { return pinLevel(line) != (s_.lines[line].activeLow != 0); }

void GpioChip::setLevel(std::uint32_t line, bool logical) {
  GpioChipLine& l = s_.lines[line];
  l.level = logical != (l.activeLow != 0) ? 1 : 0;
}

GpioOutputLevels GpioChip::pins() const {
  const GpioChipWiring& w = s_.wiring;
  GpioOutputLevels p;
  p.mosi = pinLevel(w.mosi);
  p.sck = pinLevel(w.sck);
  p.reset = pinLevel(w.reset);
  p.led = w.led == kGpioNoLine ? !p.reset : pinLevel(w.led);
  return p;
}

void GpioChip::apply(std::uint32_t line, const LineConfig& c) {
  GpioChipLine& l = s_.lines[line];
  l.activeLow = c.activeLow ? 1 : 0;
  l.bias = c.bias;
  l.drive = c.drive;
  if (c.output) {
    l.output = 1;
    setLevel(line, c.value);
  } else if (c.input) {
    l.output = 0;
  }
}

int GpioChip::makeRequest(bool v1, const std::uint32_t* offsets, std::uint32_t count, const char* consumer,
                          const LineConfig* configs, int& fdOut) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offsets[i] >= kGpioLineCount) return -EINVAL;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint32_t j = 0; j < i; ++j) {
      if (offsets[i] == offsets[j]) return -EBUSY;  // the kernel requests each line once
    }
  }
  GpioRequest* slot = nullptr;
  for (GpioRequest& r : r_.slots) {
    if (r.fd < 0) {
      slot = &r;
      break;
    }
  }
  if (slot == nullptr) return -EMFILE;
  const int fd = host_.openRequest();
  if (fd < 0) return -errno;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!host_.claim(fd, offsets[i])) {
      host_.discardRequest(fd);
      return -EBUSY;
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    apply(offsets[i], configs[i]);
    copyName(s_.lines[offsets[i]].consumer.data(), consumer[0] != '\0' ? consumer : "?");
  }
  slot->v1 = v1;
  slot->count = count;
  std::memcpy(slot->offsets.data(), offsets, count * sizeof(std::uint32_t));
  slot->fd = fd;
  fdOut = fd;
  host_.pinsChanged(pins());
  return 0;
}

void GpioChip::closed(int fd) {
  GpioRequest* r = find(fd);
  if (r == nullptr) return;
  for (std::uint32_t i = 0; i < r->count; ++i) {
    GpioChipLine& l = s_.lines[r->offsets[i]];
    l.activeLow = 0;
    l.bias = GpioBias::none;
    l.drive = GpioDrive::pushPull;
    l.consumer.fill('\0');
  }
  r->fd = -1;
  r->count = 0;
}

int GpioChip::chipIoctl(int fd, unsigned long request, void* argument) {
  if (argument == nullptr) return -EFAULT;
  switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL:
      return chipInfo(argument);
    case GPIO_GET_LINEINFO_IOCTL:
      return lineInfoV1(fd, argument);
    case GPIO_V2_GET_LINEINFO_IOCTL:
      return lineInfoV2(fd, argument);
    case GPIO_GET_LINEHANDLE_IOCTL:
      return lineRequestV1(argument);
    case GPIO_V2_GET_LINE_IOCTL:
      return lineRequestV2(argument);
    case GPIO_GET_LINEEVENT_IOCTL:
    case GPIO_GET_LINEINFO_WATCH_IOCTL:
    case GPIO_V2_GET_LINEINFO_WATCH_IOCTL:
    case GPIO_GET_LINEINFO_UNWATCH_IOCTL:
      return -EOPNOTSUPP;  // no event queue
    default:
      return -EINVAL;
  }
}

int GpioChip::requestIoctl(int fd, unsigned long request, void* argument) {
  GpioRequest* r = find(fd);
  if (r == nullptr) return -EBADF;
  if (argument == nullptr) return -EFAULT;
  if (r->v1) {
    switch (request) {
      case GPIOHANDLE_GET_LINE_VALUES_IOCTL:
        return getValuesV1(*r, argument);
      case GPIOHANDLE_SET_LINE_VALUES_IOCTL:
        return setValuesV1(*r, argument);
      case GPIOHANDLE_SET_CONFIG_IOCTL:
        return setConfigV1(*r, argument);
      default:
        return -EINVAL;
    }
  }
  switch (request) {
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
      return getValuesV2(*r, argument);
    case GPIO_V2_LINE_SET_VALUES_IOCTL:
      return setValuesV2(*r, argument);
    case GPIO_V2_LINE_SET_CONFIG_IOCTL:
      return setConfigV2(*r, argument);
    default:
      return -EINVAL;
  }
}

int GpioChip::chipInfo(void* argument) const {
  auto& info = *static_cast<gpiochip_info*>(argument);
  std::memset(&info, 0, sizeof info);
  copyName(info.name, kChipName);
  copyName(info.label, kChipLabel);
  info.lines = kGpioLineCount;
  return 0;
}

int GpioChip::lineInfoV2(int fd, void* argument) {
  auto& info = *static_cast<gpio_v2_line_info*>(argument);
  const std::uint32_t line = info.offset;
  if (line >= kGpioLineCount || !allZero(info.padding)) return -EINVAL;
  std::memset(&info, 0, sizeof info);
  info.offset = line;
  nameOf(line, info.name);
  const GpioChipLine& l = s_.lines[line];
  info.flags |= l.output != 0 ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
  // A request's own settings show while it holds the line; those of a
  // process that died without closing went with it.
  if (!host_.held(fd, line)) return 0;
  info.flags |= GPIO_V2_LINE_FLAG_USED;
  // A request of this run always names its consumer ("?" when it gave
  // none); a held line without one is held by another run on the image.
  copyName(info.consumer, l.consumer.data());
  if (l.activeLow != 0) info.flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
  if (l.drive == GpioDrive::openDrain) info.flags |= GPIO_V2_LINE_FLAG_OPEN_DRAIN;
  if (l.drive == GpioDrive::openSource) info.flags |= GPIO_V2_LINE_FLAG_OPEN_SOURCE;
  if (l.bias == GpioBias::pullUp) info.flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
  if (l.bias == GpioBias::pullDown) info.flags |= GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
  if (l.bias == GpioBias::disabled) info.flags |= GPIO_V2_LINE_FLAG_BIAS_DISABLED;
  return 0;
}

int GpioChip::lineInfoV1(int fd, void* argument) {
  auto& info = *static_cast<gpioline_info*>(argument);
  gpio_v2_line_info v2{};
  v2.offset = info.line_offset;
  if (const int e = lineInfoV2(fd, &v2); e != 0) return e;
  std::memset(&info, 0, sizeof info);
  info.line_offset = v2.offset;
  std::memcpy(info.name, v2.name, sizeof info.name);
  std::memcpy(info.consumer, v2.consumer, sizeof info.consumer);
  const std::uint64_t f = v2.flags;
  std::uint32_t flags = 0;
  if ((f & GPIO_V2_LINE_FLAG_USED) != 0) flags |= GPIOLINE_FLAG_KERNEL;
  if ((f & GPIO_V2_LINE_FLAG_OUTPUT) != 0) flags |= GPIOLINE_FLAG_IS_OUT;
  if ((f & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0) flags |= GPIOLINE_FLAG_ACTIVE_LOW;
  if ((f & GPIO_V2_LINE_FLAG_OPEN_DRAIN) != 0) flags |= GPIOLINE_FLAG_OPEN_DRAIN;
  if ((f & GPIO_V2_LINE_FLAG_OPEN_SOURCE) != 0) flags |= GPIOLINE_FLAG_OPEN_SOURCE;
  if ((f & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0) flags |= GPIOLINE_FLAG_BIAS_PULL_UP;
  if ((f & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) != 0) flags |= GPIOLINE_FLAG_BIAS_PULL_DOWN;
  if ((f & GPIO_V2_LINE_FLAG_BIAS_DISABLED) != 0) flags |= GPIOLINE_FLAG_BIAS_DISABLE;
  info.flags = flags;
  return 0;
}

namespace {

GpioBias v2Bias(std::uint64_t f) {
  if ((f & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0) return GpioBias::pullUp;
  if ((f & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) != 0) return GpioBias::pullDown;
  if ((f & GPIO_V2_LINE_FLAG_BIAS_DISABLED) != 0) return GpioBias::disabled;
  return GpioBias::none;
}

GpioBias v1Bias(std::uint32_t f) {
  if ((f & GPIOHANDLE_REQUEST_BIAS_PULL_UP) != 0) return GpioBias::pullUp;
  if ((f & GPIOHANDLE_REQUEST_BIAS_PULL_DOWN) != 0) return GpioBias::pullDown;
  if ((f & GPIOHANDLE_REQUEST_BIAS_DISABLE) != 0) return GpioBias::disabled;
  return GpioBias::none;
}

}  // namespace

// The configs of a v2 request's lines, after the kernel's checks.
int GpioChip::v2Configs(const gpio_v2_line_config& config, std::uint32_t count, LineConfig* out) {
  if (config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX || !allZero(config.padding)) return -EINVAL;
  for (std::uint32_t i = 0; i < count; ++i) {
    const V2Line line = v2Line(config, i);
    if (const int e = checkV2Flags(line.flags); e != 0) return e;
    LineConfig& c = out[i];
    c.input = (line.flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
    c.output = (line.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
    c.activeLow = (line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
    c.bias = v2Bias(line.flags);
    c.drive = (line.flags & GPIO_V2_LINE_FLAG_OPEN_DRAIN) != 0    ? GpioDrive::openDrain
              : (line.flags & GPIO_V2_LINE_FLAG_OPEN_SOURCE) != 0 ? GpioDrive::openSource
                                                                  : GpioDrive::pushPull;
    c.value = line.value;
  }
  return 0;
}

int GpioChip::v1Configs(std::uint32_t flags, const std::uint8_t* values, std::uint32_t count, LineConfig* out) {
  if (const int e = checkV1Flags(flags); e != 0) return e;
  for (std::uint32_t i = 0; i < count; ++i) {
    LineConfig& c = out[i];
    c.input = (flags & GPIOHANDLE_REQUEST_INPUT) != 0;
    c.output = (flags & GPIOHANDLE_REQUEST_OUTPUT) != 0;
    c.activeLow = (flags & GPIOHANDLE_REQUEST_ACTIVE_LOW) != 0;
    c.bias = v1Bias(flags);
    c.drive = (flags & GPIOHANDLE_REQUEST_OPEN_DRAIN) != 0    ? GpioDrive::openDrain
              : (flags & GPIOHANDLE_REQUEST_OPEN_SOURCE) != 0 ? GpioDrive::openSource
                                                              : GpioDrive::pushPull;
    c.value = values[i] != 0;
  }
  return 0;
}

int GpioChip::lineRequestV2(void* argument) {
  auto& req = *static_cast<gpio_v2_line_request*>(argument);
  if (req.num_lines == 0 || req.num_lines > kGpioMaxRequestLines || !allZero(req.padding)) return -EINVAL;
  std::array<LineConfig, kGpioMaxRequestLines> configs{};
  if (const int e = v2Configs(req.config, req.num_lines, configs.data()); e != 0) return e;
  std::array<char, kGpioNameSize> consumer{};
  std::memcpy(consumer.data(), req.consumer, kGpioNameSize - 1);
  return makeRequest(false, req.offsets, req.num_lines, consumer.data(), configs.data(), req.fd);
}

int GpioChip::lineRequestV1(void* argument) {
  auto& req = *static_cast<gpiohandle_request*>(argument);
  if (req.lines == 0 || req.lines > kGpioMaxRequestLines) return -EINVAL;
  std::array<LineConfig, kGpioMaxRequestLines> configs{};
  if (const int e = v1Configs(req.flags, req.default_values, req.lines, configs.data()); e != 0) return e;
  std::array<char, kGpioNameSize> consumer{};
  std::memcpy(consumer.data(), req.consumer_label, kGpioNameSize - 1);
  return makeRequest(true, req.lineoffsets, req.lines, consumer.data(), configs.data(), req.fd);
}

int GpioChip::setConfigV2(GpioRequest& request, void* argument) {
  const auto& config = *static_cast<const gpio_v2_line_config*>(argument);
  std::array<LineConfig, kGpioMaxRequestLines> configs{};
  if (const int e = v2Configs(config, request.count, configs.data()); e != 0) return e;
  for (std::uint32_t i = 0; i < request.count; ++i) apply(request.offsets[i], configs[i]);
  host_.pinsChanged(pins());
  return 0;
}

int GpioChip::setConfigV1(GpioRequest& request, void* argument) {
  const auto& config = *static_cast<const gpiohandle_config*>(argument);
  std::array<LineConfig, kGpioMaxRequestLines> configs{};
  if (const int e = v1Configs(config.flags, config.default_values, request.count, configs.data()); e != 0) {
    return e;
  }
  for (std::uint32_t i = 0; i < request.count; ++i) apply(request.offsets[i], configs[i]);
  host_.pinsChanged(pins());
  return 0;
}

int GpioChip::getValuesV2(const GpioRequest& request, void* argument) {
  auto& values = *static_cast<gpio_v2_line_values*>(argument);
  const std::uint64_t mask = values.mask & lowBits(request.count);
  if (mask == 0) return -EINVAL;
  std::uint64_t bits = 0;
  for (std::uint32_t i = 0; i < request.count; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((mask & bit) != 0 && lineValue(request.offsets[i])) bits |= bit;
  }
  values.bits = bits;
  return 0;
}

int GpioChip::setValuesV2(const GpioRequest& request, void* argument) {
  const auto& values = *static_cast<const gpio_v2_line_values*>(argument);
  const std::uint64_t mask = values.mask & lowBits(request.count);
  if (mask == 0) return -EINVAL;
  for (std::uint32_t i = 0; i < request.count; ++i) {
    if ((mask & (std::uint64_t{1} << i)) != 0 && s_.lines[request.offsets[i]].output == 0) return -EPERM;
  }
  for (std::uint32_t i = 0; i < request.count; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((mask & bit) != 0) setLevel(request.offsets[i], (values.bits & bit) != 0);
  }
  host_.pinsChanged(pins());
  return 0;
}

int GpioChip::getValuesV1(const GpioRequest& request, void* argument) {
  auto& data = *static_cast<gpiohandle_data*>(argument);
  std::memset(&data, 0, sizeof data);
  for (std::uint32_t i = 0; i < request.count; ++i) data.values[i] = lineValue(request.offsets[i]) ? 1 : 0;
  return 0;
}

int GpioChip::setValuesV1(const GpioRequest& request, void* argument) {
  const auto& data = *static_cast<const gpiohandle_data*>(argument);
  if (s_.lines[request.offsets[0]].output == 0) return -EPERM;
  for (std::uint32_t i = 0; i < request.count; ++i) setLevel(request.offsets[i], data.values[i] != 0);
  host_.pinsChanged(pins());
  return 0;
}

}  // namespace emulator
