// SPDX-License-Identifier: MIT
#include "emulator/chip/report.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "emulator/chip/emulation.h"

namespace emulator {

namespace {

std::string duration(std::uint64_t ns) {
  char text[48];
  if (ns >= 100'000) {
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%llu ns", static_cast<unsigned long long>(ns));
  }
  return text;
}

std::string kindName(BreachKind kind) {
  switch (kind) {
    case BreachKind::enableTooSoon: return "enable-too-soon";
    case BreachKind::busyWrite: return "busy-write";
    case BreachKind::busyErase: return "busy-erase";
    case BreachKind::clockHighTooShort: return "clock-high-too-short";
    case BreachKind::clockLowTooShort: return "clock-low-too-short";
  }
  return "unknown";
}

std::string detailOf(const BreachRecord& r) {
  switch (r.kind) {
    case BreachKind::enableTooSoon:
      return "Programming Enable " + duration(r.measured) + " after RESET went low, needs " +
             duration(r.required);
    case BreachKind::busyWrite:
      return "instruction started " + duration(r.measured) + " into a write that takes " +
             duration(r.required);
    case BreachKind::busyErase:
      return "instruction started " + duration(r.measured) + " into a chip erase that takes " +
             duration(r.required);
    case BreachKind::clockHighTooShort:
      return "SCK high for " + duration(r.measured) + ", needs more than " + duration(r.required);
    case BreachKind::clockLowTooShort:
      return "SCK low for " + duration(r.measured) + ", needs more than " + duration(r.required);
  }
  return {};
}

std::string seconds(std::uint64_t ns, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(ns) / 1e9);
  return text;
}

std::string milliseconds(std::int64_t ns) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ns) / 1e6);
  return text;
}

}  // namespace

Report makeReport(const EmulationState& state, std::uint64_t now) {
  const Statistics& st = state.stats;
  Report r;
  static_cast<Counters&>(r) = st.counts;
  r.chip = state.chip;
  r.breachCount = st.breachCount;
  const std::uint64_t kept = st.breachCount < kMaxBreachRecords ? st.breachCount : kMaxBreachRecords;
  for (std::uint64_t i = 0; i < kept; ++i) {
    const BreachRecord& b = st.breaches[i];
    r.breaches.push_back(TimingBreach{b.kind, b.time, detailOf(b)});
  }
  r.margins = st.margins;
  r.dataRegister = st.dataRegister;
  r.gpio = state.adapter != Adapter::parallelPort;
  r.ledOn = st.ledLit;
  r.resetHeld = (st.dataRegister & kResetLedMask) != 0;
  r.ledOnNanoseconds = st.ledOnNanoseconds;
  r.boards = state.boards.count;
  r.boardsTakenAway = state.boards.takenAway;
  if (r.ledOn && now > st.ledOnSince) r.ledOnNanoseconds += now - st.ledOnSince;
  return r;
}

std::string formatReport(const Report& report) {
  std::string out;
  const auto line = [&out](const std::string& key, const std::string& value) {
    out += key + ": " + value + "\n";
  };
  const auto count = [&line](const std::string& key, std::uint64_t value) {
    line(key, std::to_string(value));
  };
  line("chip", chipFacts(report.chip).name);
  count("programming-enables", report.programmingEnables);
  count("chip-erases", report.chipErases);
  count("flash-writes", report.flashWrites);
  count("flash-reads", report.flashReads);
  count("eeprom-writes", report.eepromWrites);
  count("eeprom-reads", report.eepromReads);
  count("lock-writes", report.lockWrites);
  count("signature-reads", report.signatureReads);
  count("ignored-instructions", report.ignoredInstructions);
  if (report.boards != 0) {
    count("boards", report.boards);
    count("boards-taken-away", report.boardsTakenAway);
  }
  const std::uint64_t total =
      report.breachCount > report.breaches.size() ? report.breachCount : report.breaches.size();
  count("timing-breaches", total);
  for (const TimingBreach& b : report.breaches) {
    line("breach", seconds(b.timeNanoseconds, 9) + " s " + kindName(b.kind) + ": " + b.detail);
  }
  if (total > report.breaches.size()) count("breaches-not-listed", total - report.breaches.size());
  const auto margin = [&line](const std::string& key, const std::optional<std::int64_t>& ns, bool inMs) {
    if (!ns) return;
    line(key, inMs ? milliseconds(*ns) : std::to_string(*ns));
  };
  const Margins& m = report.margins;
  margin("margin-enable-ms", m.enable, true);
  margin("margin-busy-write-ms", m.busyWrite, true);
  margin("margin-busy-erase-ms", m.busyErase, true);
  margin("margin-clock-high-ns", m.clockHigh, false);
  margin("margin-clock-low-ns", m.clockLow, false);
  line("led-on-seconds", seconds(report.ledOnNanoseconds, 3));
  if (!report.gpio) {
    char data[8];
    std::snprintf(data, sizeof data, "0x%02X", report.dataRegister);
    line("data-register", data);
  }
  line("reset", report.resetHeld ? "held" : "released");
  line("led", report.ledOn ? "on" : "off");
  return out;
}

}  // namespace emulator
