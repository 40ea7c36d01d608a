// SPDX-License-Identifier: MIT
#pragma once
// The probes' waits in real time: a busy wait for the short SCK levels, a
// sleep for the long ones.

#include <time.h>

#include <cerrno>
#include <cstdint>

namespace probe {

inline std::uint64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

inline void waitNs(std::uint64_t ns) {
  const std::uint64_t end = nowNs() + ns;
  while (nowNs() < end) {
  }
}

inline void waitMs(std::uint64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace probe
