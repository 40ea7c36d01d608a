// SPDX-License-Identifier: MIT
#pragma once
// Plain records of one run, filled by the model and read by the report, the
// in-process target and the launcher. All trivially copyable: they live in
// the run state file the front maps, too.

#include <cstdint>
#include <optional>
#include <type_traits>

namespace emulator {

// The timing rules; each names the breach of its rule.
enum class BreachKind : std::uint8_t {
  enableTooSoon,    // Programming Enable less than 20 ms after RESET went low
  busyWrite,        // instruction started while a write was still running
  busyErase,        // instruction started while an erase was still running
  clockHighTooShort,
  clockLowTooShort,
};

// The instructions the chip carried out, by kind.
struct Counters {
  std::uint64_t programmingEnables = 0;
  std::uint64_t chipErases = 0;
  std::uint64_t flashWrites = 0;
  std::uint64_t flashReads = 0;
  std::uint64_t eepromWrites = 0;
  std::uint64_t eepromReads = 0;
  std::uint64_t lockWrites = 0;
  std::uint64_t signatureReads = 0;
  std::uint64_t ignoredInstructions = 0;  // before enable, after erase, or unknown
};

// For each timing rule, the smallest margin seen in the run, in ns: what
// the program gave minus what the chip needs (0 or less for the SCK rules,
// below 0 for the others, is a breach). Empty while the rule never applied.
//  - enable: RESET low to each Programming Enable, against 20 ms;
//  - busyWrite, busyErase: from the start of a write or erase to the start
//    of the first instruction after its busy time, against the busy time;
//    every instruction started during the busy time counts too (negative),
//    except the polling reads the chip allows;
//  - clockHigh, clockLow: each SCK level that ends within an instruction
//    (the low before its first rising edge too), against its minimum.
struct Margins {
  std::optional<std::int64_t> enable;
  std::optional<std::int64_t> busyWrite;
  std::optional<std::int64_t> busyErase;
  std::optional<std::int64_t> clockHigh;
  std::optional<std::int64_t> clockLow;

  std::optional<std::int64_t>& of(BreachKind kind) { return this->*member(kind); }
  const std::optional<std::int64_t>& of(BreachKind kind) const { return this->*member(kind); }

  static std::optional<std::int64_t> Margins::*member(BreachKind kind) {
    switch (kind) {
      case BreachKind::enableTooSoon: return &Margins::enable;
      case BreachKind::busyWrite: return &Margins::busyWrite;
      case BreachKind::busyErase: return &Margins::busyErase;
      case BreachKind::clockHighTooShort: return &Margins::clockHigh;
      case BreachKind::clockLowTooShort: break;
    }
    return &Margins::clockLow;
  }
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

// The adapter's wires right after a change, at a time in ns: the data
// register (a GPIO adapter's wires in its layout), MISO and the LED.
struct TraceEvent {
  std::uint64_t time;
  std::uint8_t data;
  std::uint8_t miso;
  std::uint8_t led;
};

static_assert(std::is_trivially_copyable_v<Counters>);
static_assert(std::is_trivially_copyable_v<Margins>);
static_assert(std::is_trivially_copyable_v<FaultPlan>);

}  // namespace emulator
