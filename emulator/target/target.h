// SPDX-License-Identifier: MIT
#pragma once
// An emulated AT90S1200 or AT90S2313 on an emulated parallel-port adapter,
// in virtual time, for in-process runs of the programs.
//
// Virtual time advances only by the program's waits (through clock()) and by
// a fixed small cost per port access, so runs are exact and fast.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "emulator/chip/chip.h"
#include "emulator/chip/emulation.h"
#include "emulator/chip/records.h"
#include "emulator/chip/report.h"
#include "platform/clock.h"
#include "platform/io_port.h"

namespace emulator {

struct TargetOptions {
  ChipType chip = ChipType::at90s2313;
  Profile profile = Profile::volts5;
  // The adapter's data register address. 0x0040 uses the PC-98 status
  // layout (status 0x0042, bit 2 = NOT MISO); any other the PC/AT layout
  // (status = data + 1, bit 7 = NOT MISO).
  std::uint16_t dataAddress = kDefaultPortBase;
  ChipOptions chipOptions{};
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

  // A batch of boards (1 to kMaxBoards), put on the adapter one after
  // another as BoardChanges describes, the first at once; memory() is then
  // the current board's. Each board's memory stays here for inspection.
  void setBoards(std::vector<ChipMemory> boards);
  const std::vector<ChipMemory>& boards() const;
  // The board on the adapter, or the one last taken away; whether one is on.
  std::size_t currentBoard() const;
  bool boardOn() const;

  // The adapter's wires at pin level, for an emulated adapter that drives
  // them itself (a USBasp's firmware): each change reaches the chip model at
  // the current virtual time; elapse() is the adapter's own time.
  void setPins(const WireLevels& pins);
  bool miso() const;
  void elapse(std::uint64_t nanoseconds);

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
