// SPDX-License-Identifier: MIT
#include "emulator/target/target.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>
#include <vector>

#include "emulator/chip/emulation.h"
#include "emulator/chip/vcd.h"

namespace emulator {

namespace {

constexpr const char* kNoPort = "このアドレスのパラレルポートがありません";

}  // namespace

EmulationState withOptions(EmulationState state, const ChipOptions& options) {
  state.options = options;
  return state;
}

struct Target::State {
  explicit State(const TargetOptions& o)
      : options(o),
        emulation(withOptions(makeEmulationState(o.chip, o.profile), o.chipOptions)),
        model(emulation, boardMemories.data()),
        statusAddress(statusAddressOf(o.dataAddress)),
        family(portFamilyOf(o.dataAddress)) {}

  TargetOptions options;
  // The chip, or the boards of a batch, each reached through its pointer.
  std::vector<ChipMemory> boards{erasedMemory()};
  std::array<ChipMemory*, kMaxBoards> boardMemories{&boards.front()};
  EmulationState emulation;
  Emulation model;
  std::uint16_t statusAddress;
  PortFamily family;
  std::uint64_t now = 0;

  bool tracing = false;
  std::uint8_t traceStartData = 0;
  bool traceStartMiso = true;
  std::uint64_t traceStartTime = 0;
  std::vector<TraceEvent> trace;

  void write(std::uint16_t address, std::uint8_t value) {
    now += kAccessNanoseconds;
    if (address == options.dataAddress) model.writeData(value, now);
  }

  std::uint8_t read(std::uint16_t address) {
    now += kAccessNanoseconds;
    // The port's contract (platform/io_port.h): only the status register
    // is read, every other address (the data register included) gives 0xFF.
    if (address == statusAddress) return model.status(family);
    return 0xFF;
  }

  static void record(void* context, const TraceEvent& event) {
    static_cast<State*>(context)->trace.push_back(event);
  }

  class VirtualClock final : public platform::Clock {
   public:
    explicit VirtualClock(State& state) : state_(state) {}
    void wait(std::uint64_t iterations) override {
      state_.now += iterations * platform::kIterationNanoseconds;
    }

   private:
    State& state_;
  };

  class Port final : public platform::IoPort {
   public:
    explicit Port(State& state) : state_(state) {}
    void write(std::uint16_t address, std::uint8_t value) override { state_.write(address, value); }
    std::uint8_t read(std::uint16_t address) override { return state_.read(address); }

   private:
    State& state_;
  };

  class Ports final : public platform::PortAccess {
   public:
    explicit Ports(State& state) : state_(state) {}
    platform::PortOpening open(std::uint16_t dataAddress) override {
      if (dataAddress != state_.options.dataAddress) return {nullptr, kNoPort};
      return {std::make_unique<Port>(state_), {}};
    }

   private:
    State& state_;
  };

  VirtualClock clock{*this};
  Ports ports{*this};
};

Target::Target(const TargetOptions& options) : state_(std::make_unique<State>(options)) {}
Target::~Target() = default;

platform::Clock& Target::clock() { return state_->clock; }
platform::PortAccess& Target::ports() { return state_->ports; }
ChipMemory& Target::memory() { return state_->boards[currentBoard()]; }
const ChipMemory& Target::memory() const { return state_->boards[currentBoard()]; }

void Target::setBoards(std::vector<ChipMemory> boards) {
  State& s = *state_;
  if (boards.empty() || boards.size() > kMaxBoards) return;
  s.boards = std::move(boards);
  for (std::size_t i = 0; i < s.boards.size(); ++i) s.boardMemories[i] = &s.boards[i];
  s.emulation.boards = BoardChanges{};
  s.emulation.boards.count = static_cast<std::uint16_t>(s.boards.size());
}

const std::vector<ChipMemory>& Target::boards() const { return state_->boards; }

std::size_t Target::currentBoard() const {
  const BoardChanges& b = state_->emulation.boards;
  return b.count == 0 ? 0 : std::min<std::size_t>(b.current, b.count - 1U);
}

bool Target::boardOn() const { return !state_->emulation.boards.absent; }

void Target::setPins(const WireLevels& pins) {
  state_->emulation.adapter = Adapter::usbasp;
  state_->model.writePins(pins, state_->now);
}
bool Target::miso() const { return state_->model.miso(); }
void Target::elapse(std::uint64_t nanoseconds) { state_->now += nanoseconds; }

void Target::setFaults(const FaultPlan& plan) { setFaultPlan(state_->emulation, plan); }

Report Target::report() const { return makeReport(state_->emulation, state_->now); }

std::uint64_t Target::nowNanoseconds() const { return state_->now; }

void Target::startTrace() {
  State& s = *state_;
  s.tracing = true;
  s.traceStartData = s.emulation.data;
  s.traceStartMiso = s.emulation.miso;
  s.traceStartTime = s.now;
  s.trace.clear();
  s.trace.reserve(1U << 16);
  s.model.setTrace(&State::record, &s);
}

void Target::writeTrace(std::ostream& out) const {
  const State& s = *state_;
  VcdWriter writer(out);
  writer.begin(s.traceStartData, s.traceStartMiso);
  for (const TraceEvent& e : s.trace) writer.change(e);
  writer.end(s.now);
}

}  // namespace emulator
