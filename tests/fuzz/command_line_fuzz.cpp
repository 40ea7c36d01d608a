// SPDX-License-Identifier: MIT
// Fuzzes kornwick's whole run with argument vectors of any length and content
// over in-memory files, against the emulated chip or a port that reads all
// zeros: the run must not fault, must return 0 or 1, must leave the adapter
// in its idle pattern once it has opened it (a long option's refusal, --help
// and --version open none) and must keep to the chip's timing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/target/target.h"
#include "platform/console.h"
#include "platform/adapters/parallel_pins.h"
#include "platform/stop_requests.h"
#include "platform/system.h"
#include "programmer/kornwick.h"
#include "tests/support/doubles.h"
#include "tests/support/intel_hex.h"
#include "tests/support/settings_file.h"
#include "tests/fuzz/require.h"

using fuzzing::require;

namespace {

// The adapter's idle pattern, spelt here on its own so that a wrong value on
// either side of the wire cannot pass.
constexpr std::uint8_t kIdle = 0x24;

// A port that keeps the last value written to it.
class LastValuePorts final : public platform::PortAccess {
 public:
  explicit LastValuePorts(std::uint8_t status) : status_(status) {}
  platform::PortOpening open(std::uint16_t) override {
    return {std::make_unique<Port>(*this), {}};
  }
  bool written = false;
  std::uint8_t last = 0;

 private:
  class Port final : public platform::IoPort {
   public:
    explicit Port(LastValuePorts& owner) : owner_(owner) {}
    void write(std::uint16_t, std::uint8_t value) override {
      owner_.written = true;
      owner_.last = value;
    }
    std::uint8_t read(std::uint16_t) override { return owner_.status_; }

   private:
    LastValuePorts& owner_;
  };
  std::uint8_t status_;
};

// The emulated chip's ports, noting whether the run opened them.
class WatchedPorts final : public platform::PortAccess {
 public:
  explicit WatchedPorts(platform::PortAccess& inner) : inner_(inner) {}
  platform::PortOpening open(std::uint16_t dataAddress) override {
    opened = true;
    return inner_.open(dataAddress);
  }
  bool opened = false;

 private:
  platform::PortAccess& inner_;
};

// Standard input of the in-memory keyboard: all it holds is there at once,
// so a batch's first wait for the next board finds it ended.
class KeyboardStops final : public platform::StopRequests {
 public:
  explicit KeyboardStops(std::istream& keyboard) : keyboard_(keyboard) {}
  void waiting(bool) override {}
  bool stopRequested() override {
    keyboard_.ignore(std::numeric_limits<std::streamsize>::max());
    return true;
  }

 private:
  std::istream& keyboard_;
};

// 16 flash bytes counting up from 0.
std::string sixteenBytes() {
  std::vector<std::uint8_t> data(16);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  return testsupport::hexFile(data);
}

}  // namespace

// Byte 0: bit 0 answers the confirmations with 1 (else 0), bit 1 puts a port
// whose status reads all zeros in place of the emulated chip. The rest is the
// argument vector, arguments separated by NUL bytes, as a program receives them;
// with bit 2 set, its first piece is the keyboard input instead.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> arguments;
  if (!rest.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t end = rest.find('\0', start);
      arguments.push_back(rest.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  std::string typed = (control & 1) != 0 ? "1\n1\n" : "0\n9\n";
  if ((control & 4) != 0 && !arguments.empty()) {
    typed = std::string(arguments.front());
    arguments.erase(arguments.begin());
  }
  std::istringstream keyboard(typed);
  std::ostringstream screen;
  platform::Console console(keyboard, screen, platform::Encoding::utf8);
  testsupport::MemoryFiles files;
  files.add("kornwick.ini", testsupport::settingsText(200));
  files.add("test.hex", sixteenBytes());
  files.add("t.hex", sixteenBytes());
  testsupport::ScriptedTimeOfDay timeOfDay;
  KeyboardStops stops(keyboard);

  if ((control & 2) != 0) {
    LastValuePorts ports(0x00);
    platform::ParallelPortAdapter adapters(ports);
    testsupport::NoWaitClock clock;
    platform::System system{console, files, adapters, clock, timeOfDay};
    system.stops = &stops;
    const int result = programmer::runKornwick(arguments, system);
    require(result == 0 || result == 1);
    require(!ports.written || ports.last == kIdle);
  } else {
    emulator::Target target;
    WatchedPorts watched(target.ports());
    platform::ParallelPortAdapter adapters(watched);
    platform::System system{console, files, adapters, target.clock(), timeOfDay};
    system.stops = &stops;
    const int result = programmer::runKornwick(arguments, system);
    require(result == 0 || result == 1);
    const emulator::Report report = target.report();
    require((!watched.opened || report.dataRegister == kIdle) && !report.resetHeld && !report.ledOn);
    require(report.breaches.empty());
  }
  return 0;
}
