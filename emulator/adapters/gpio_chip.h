// SPDX-License-Identifier: MIT
#pragma once
// An emulated GPIO chip of 54 lines (as a Raspberry Pi's) with the
// programming adapter's wires on five of them, answering the kernel's GPIO
// character device calls (uAPI v2 and the v1 calls libgpiod 1.6 makes) on
// the kernel's own records from <linux/gpio.h>.
//
// The chip keeps what every process of a run must see (line directions,
// levels, consumers) in a trivially copyable record that the front maps
// shared, and the line requests of one process in a record of its own.
// Everything that touches the operating system (descriptors, which request
// holds a line) and the chip model behind the wires goes through GpioHost.
// Nothing here allocates or locks: the front may call it from a signal
// handler.

#include <array>
#include <cstdint>
#include <type_traits>

struct gpio_v2_line_config;  // <linux/gpio.h>

namespace emulator {

inline constexpr std::uint32_t kGpioLineCount = 54;
inline constexpr std::uint32_t kGpioNoLine = 0xFFFF'FFFFU;
inline constexpr std::uint32_t kGpioMaxRequestLines = 64;  // GPIO_V2_LINES_MAX, GPIOHANDLES_MAX
inline constexpr std::uint32_t kGpioMaxRequests = 32;      // per process
inline constexpr std::size_t kGpioNameSize = 32;           // GPIO_MAX_NAME_SIZE

// Which chip line each of the adapter's wires is on. `led` may be
// kGpioNoLine: then RESET held lights the LED, as on the parallel adapter.
struct GpioChipWiring {
  std::uint32_t mosi = 10;
  std::uint32_t sck = 11;
  std::uint32_t miso = 9;
  std::uint32_t reset = 25;
  std::uint32_t led = 24;
};

// The adapter's output wires as physical levels (true = high). RESET is
// the pin: low holds the chip in reset.
struct GpioOutputLevels {
  bool mosi = false;
  bool sck = false;
  bool reset = true;
  bool led = false;
};

enum class GpioBias : std::uint8_t { none, pullUp, pullDown, disabled };
enum class GpioDrive : std::uint8_t { pushPull, openDrain, openSource };

// One line as every process of the run sees it. Direction and level stay
// when the line is released (as on a real chip); the request's settings
// (active low, bias, drive, consumer) go.
struct GpioChipLine {
  std::uint8_t output = 0;  // 1: driven by the chip
  std::uint8_t level = 0;   // the driven physical level
  std::uint8_t activeLow = 0;
  GpioBias bias = GpioBias::none;
  GpioDrive drive = GpioDrive::pushPull;
  std::array<char, kGpioNameSize> consumer{};
};

struct GpioChipState {
  GpioChipWiring wiring{};
  std::array<GpioChipLine, kGpioLineCount> lines{};
};

static_assert(std::is_trivially_copyable_v<GpioChipState>);

// A line request of this process: the descriptor handed out and its lines.
struct GpioRequest {
  int fd = -1;  // -1: free slot
  bool v1 = false;  // a line handle of the v1 calls, else a v2 line request
  std::uint32_t count = 0;
  std::array<std::uint32_t, kGpioMaxRequestLines> offsets{};
};

struct GpioRequests {
  std::array<GpioRequest, kGpioMaxRequests> slots{};
};

// A chip whose lines are all inputs, released, RESET and the others as a
// board leaves them (not driven).
GpioChipState makeGpioChipState(const GpioChipWiring& wiring);

// Whether the wiring names five distinct lines of the chip (LED optional).
bool validGpioChipWiring(const GpioChipWiring& wiring);

// What the chip needs from its surroundings.
class GpioHost {
 public:
  // A new descriptor for a line request, or -1 with errno set.
  virtual int openRequest() = 0;
  // Gives back a descriptor from openRequest that was not handed out.
  virtual void discardRequest(int fd) = 0;
  // Takes `line` for the request on `fd`; false when another request holds it.
  virtual bool claim(int fd, std::uint32_t line) = 0;
  // Whether any request, of any process, holds `line`; `probeFd` is the
  // chip descriptor the question came on.
  virtual bool held(int probeFd, std::uint32_t line) = 0;
  // The adapter's output wires changed.
  virtual void pinsChanged(const GpioOutputLevels& pins) = 0;
  // The chip's MISO pin.
  virtual bool miso() = 0;

 protected:
  ~GpioHost() = default;
};

// A view that runs the chip on records it does not own. Calls answer 0 or
// a negative errno value, as the kernel does.
class GpioChip {
 public:
  GpioChip(GpioChipState& state, GpioRequests& requests, GpioHost& host)
      : s_(state), r_(requests), host_(host) {}

  // An ioctl on a descriptor of the chip itself.
  int chipIoctl(int fd, unsigned long request, void* argument);
  // An ioctl on a line request descriptor (isRequest(fd)).
  int requestIoctl(int fd, unsigned long request, void* argument);
  bool isRequest(int fd) const { return find(fd) != nullptr; }
  // The request descriptor was closed: its lines lose the request's settings.
  void closed(int fd);

  // The wires as the chip's lines drive them now.
  GpioOutputLevels pins() const;

 private:
  struct LineConfig {
    bool input = false;
    bool output = false;
    bool activeLow = false;
    GpioBias bias = GpioBias::none;
    GpioDrive drive = GpioDrive::pushPull;
    bool value = false;  // logical output value
  };

  int chipInfo(void* argument) const;
  int lineInfoV1(int fd, void* argument);
  int lineInfoV2(int fd, void* argument);
  int lineRequestV1(void* argument);
  int lineRequestV2(void* argument);
  int setConfigV1(GpioRequest& request, void* argument);
  int setConfigV2(GpioRequest& request, void* argument);
  int getValuesV1(const GpioRequest& request, void* argument);
  int setValuesV1(const GpioRequest& request, void* argument);
  int getValuesV2(const GpioRequest& request, void* argument);
  int setValuesV2(const GpioRequest& request, void* argument);

  int v2Configs(const gpio_v2_line_config& config, std::uint32_t count, LineConfig* out);
  int v1Configs(std::uint32_t flags, const std::uint8_t* values, std::uint32_t count, LineConfig* out);
  int makeRequest(bool v1, const std::uint32_t* offsets, std::uint32_t count, const char* consumer,
                  const LineConfig* configs, int& fdOut);
  void apply(std::uint32_t line, const LineConfig& config);
  bool lineValue(std::uint32_t line);  // logical
  bool pinLevel(std::uint32_t line) const;
  void setLevel(std::uint32_t line, bool logical);
  void nameOf(std::uint32_t line, char* out) const;
  GpioRequest* find(int fd);
  const GpioRequest* find(int fd) const;

  GpioChipState& s_;
  GpioRequests& r_;
  GpioHost& host_;
};

}  // namespace emulator
