// SPDX-License-Identifier: MIT
#pragma once
// What the launcher hands to the ppdev front: the run state file, mapped
// shared by both (the model's records, so the report survives the
// command's death and every process of one run sees one adapter), and the
// environment variables that name the files.

#include <array>
#include <cstdint>
#include <type_traits>

#include "emulator/emulation.h"

namespace emulator {

// The run state: the model's records and the start of the run's time.
inline constexpr std::array<char, 8> kRunStateMagic{'A', 'T', '9', '0', 'S', 'R', 'U', 'N'};

struct RunState {
  std::array<char, 8> magic;
  std::uint64_t startNanoseconds;  // monotonic clock at the start of the run
  EmulationState emulation;
};

// Environment variables through which the launcher hands its files to the
// front.
inline constexpr const char* kImageVariable = "AT90S_EMU_IMAGE";
inline constexpr const char* kStateVariable = "AT90S_EMU_STATE";
inline constexpr const char* kEventsVariable = "AT90S_EMU_EVENTS";

// The emulated port's base address (decimal in the base-addr entry).
inline constexpr const char* kBaseAddrText = "888\t0\n";

static_assert(std::is_trivially_copyable_v<RunState>);

}  // namespace emulator
