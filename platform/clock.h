#pragma once
// Waiting in units of the counted iterations of the calibrated machine.

#include <cstdint>

namespace platform {

// One counted iteration of the calibrated reference machine lasts 125 ns.
inline constexpr std::uint64_t kIterationNanoseconds = 125;

class Clock {
 public:
  virtual ~Clock() = default;
  // Waits `iterations` x 125 ns; never returns early.
  virtual void wait(std::uint64_t iterations) = 0;
};

// The monotonic clock of the machine: long waits sleep on an absolute
// deadline for most of their length and spin the rest; short waits spin.
class MonotonicClock final : public Clock {
 public:
  void wait(std::uint64_t iterations) override;
};

// Nanoseconds on the monotonic clock.
std::uint64_t monotonicNanoseconds();

}  // namespace platform
