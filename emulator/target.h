#pragma once
// An emulated AT90S1200 or AT90S2313 on an emulated parallel-port adapter,
// in virtual time, for in-process runs of the programs.
//
// Virtual time advances only by the program's waits (through clock()) and by
// a fixed small cost per port access, so runs are exact and fast.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/io_port.h"

namespace emulator {

enum class ChipType : std::uint8_t { at90s1200, at90s2313 };
// 5 V: tWD_PROG 4 ms, tWD_ERASE 8 ms; 3 V: 9 ms and 18 ms.
enum class Profile : std::uint8_t { volts5, volts3 };

// What a chip keeps: its memories and lock bits. The AT90S1200 uses the
// first 1024 flash bytes and the first 64 EEPROM bytes.
//
// The lock bits stay programmed until a Chip Erase. `lockMode` is the
// protection they give: 1 none, 2 LB1 programmed (writing disabled), 3 LB1
// and LB2 programmed (writing and reading disabled). LB2 programmed without
// LB1 protects nothing, so `lockMode` stays 1 and only `lockBit2` keeps it;
// lock mode 3 implies LB2. Setting `lockMode` alone presets both bits.
struct ChipMemory {
  std::array<std::uint8_t, 2048> flash{};
  std::array<std::uint8_t, 128> eeprom{};
  std::uint8_t lockMode = 1;
  std::uint8_t lockBit2 = 0;  // 1: LB2 programmed
};

// Faults a real chip or adapter can show. Indexes count the instructions of
// that kind carried out since the target was made, from 0; a negative index
// is no fault. With a non-zero rate, seeded pseudo-random instructions fail.
struct FaultPlan {
  std::uint64_t seed = 1;
  int flipReadIndex = -1;  // this read instruction answers with one bit flipped
  int flipReadBit = 0;     // which bit (0-7) of its answer
  int lostWriteIndex = -1;  // this flash or EEPROM write is silently not done
  double readFlipRate = 0.0;
  double lostWriteRate = 0.0;
  bool misoStuck = false;  // the chip never answers: MISO stays high
};

enum class BreachKind : std::uint8_t {
  enableTooSoon,    // Programming Enable less than 20 ms after RESET went low
  busyWrite,        // instruction started while a write was still running
  busyErase,        // instruction started while an erase was still running
  clockHighTooShort,
  clockLowTooShort,
};

struct TimingBreach {
  BreachKind kind;
  std::uint64_t timeNanoseconds;
  std::string detail;
};

struct Report {
  ChipType chip = ChipType::at90s2313;
  std::uint64_t programmingEnables = 0;
  std::uint64_t chipErases = 0;
  std::uint64_t flashWrites = 0;
  std::uint64_t flashReads = 0;
  std::uint64_t eepromWrites = 0;
  std::uint64_t eepromReads = 0;
  std::uint64_t lockWrites = 0;
  std::uint64_t signatureReads = 0;
  std::uint64_t ignoredInstructions = 0;  // before enable, after erase, or unknown
  std::uint64_t breachCount = 0;  // all breaches; `breaches` lists the first 64
  std::vector<TimingBreach> breaches;
  std::uint64_t ledOnNanoseconds = 0;
  std::uint8_t dataRegister = 0;  // the adapter's data register at the end
  bool resetHeld = false;         // RESET held low at the end
  bool ledOn = false;
};

// The report as `key: value` lines.
std::string formatReport(const Report& report);

struct TargetOptions {
  ChipType chip = ChipType::at90s2313;
  Profile profile = Profile::volts5;
  // The adapter's data register address. 0x0040 uses the PC-98 status
  // layout (status 0x0042, bit 2 = NOT MISO); any other the PC/AT layout
  // (status = data + 1, bit 7 = NOT MISO).
  std::uint16_t dataAddress = 0x0378;
};

class Target {
 public:
  explicit Target(const TargetOptions& options = {});
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Waits advance virtual time.
  platform::Clock& clock();
  // Opens the adapter at its data address; any other address fails with a
  // reason, as a missing port would.
  platform::PortAccess& ports();

  // The chip's memory and lock mode, to preset before a run and to inspect
  // after it. A new target's chip is erased (all 0xFF, lock mode 1).
  ChipMemory& memory();
  const ChipMemory& memory() const;

  void setFaults(const FaultPlan& plan);
  Report report() const;
  std::uint64_t nowNanoseconds() const;

  // Keeps every change of the adapter's lines from now on, for writeTrace.
  void startTrace();
  // Writes the kept changes as a value change dump (nanosecond timescale).
  void writeTrace(std::ostream& out) const;

  // Virtual time each port access takes.
  static constexpr std::uint64_t kAccessNanoseconds = 125;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace emulator
