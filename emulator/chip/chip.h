// SPDX-License-Identifier: MIT
#pragma once
// The emulated chips: one table of their facts, and the plain record of what
// a chip keeps. Everything here is constant data or trivially copyable, so
// the signal-safe model and the front use it as freely as the tests.
//
// These are the emulator's own facts. The programmer keeps its own copy of
// what it needs on purpose: one wrong constant then cannot pass on both
// sides of the wire.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace emulator {

enum class ChipType : std::uint8_t { at90s1200, at90s2313 };
// The supply voltage, which sets how long writes and erases take.
enum class Profile : std::uint8_t { volts5, volts3 };

inline constexpr std::uint64_t kMillisecond = 1'000'000;

// How long a write and a Chip Erase keep the chip busy, in ns.
struct BusyTimes {
  std::uint64_t write;  // tWD_PROG, flash and EEPROM alike
  std::uint64_t erase;  // tWD_ERASE
};

struct ChipFacts {
  ChipType type;
  const char* name;        // as the report and messages spell it
  const char* optionName;  // as the launcher's --chip takes it
  std::array<std::uint8_t, 3> signature;
  std::size_t flashBytes;
  std::size_t eepromBytes;
  std::uint8_t imageCode;  // the chip byte of the image file
  // SCK high and low must each last MORE than this, in ns (chip clock 4 MHz).
  std::uint64_t sckMinHigh;
  std::uint64_t sckMinLow;
  std::uint64_t enableDelay;  // RESET low to Programming Enable
  std::array<BusyTimes, 2> busy;  // by Profile
  // What a read of the location being written returns while it is busy;
  // EEPROM gives the first value during the first half of the write, the
  // second during the second half.
  std::uint8_t flashPolling;
  std::array<std::uint8_t, 2> eepromPolling;
};

inline constexpr std::uint64_t kChipClockPeriod = 250;  // 4 MHz

inline constexpr std::array<ChipFacts, 2> kChips{{
    {ChipType::at90s1200, "AT90S1200", "at90s1200", {0x1E, 0x90, 0x01}, 1024, 64, 0x90,
     4 * kChipClockPeriod, 1 * kChipClockPeriod, 20 * kMillisecond,
     {{{4 * kMillisecond, 8 * kMillisecond}, {9 * kMillisecond, 18 * kMillisecond}}}, 0xFF,
     {0x00, 0xFF}},
    {ChipType::at90s2313, "AT90S2313", "at90s2313", {0x1E, 0x91, 0x01}, 2048, 128, 0x91,
     2 * kChipClockPeriod, 2 * kChipClockPeriod, 20 * kMillisecond,
     {{{4 * kMillisecond, 8 * kMillisecond}, {9 * kMillisecond, 18 * kMillisecond}}}, 0x7F,
     {0x80, 0x7F}},
}};

constexpr const ChipFacts& chipFacts(ChipType chip) { return kChips[static_cast<std::size_t>(chip)]; }
static_assert(chipFacts(ChipType::at90s1200).type == ChipType::at90s1200);
static_assert(chipFacts(ChipType::at90s2313).type == ChipType::at90s2313);

// The largest memories of the table: what the chip record and the image hold.
inline constexpr std::size_t kMaxFlashBytes = 2048;
inline constexpr std::size_t kMaxEepromBytes = 128;
static_assert(kChips[0].flashBytes <= kMaxFlashBytes && kChips[1].flashBytes <= kMaxFlashBytes);
static_assert(kChips[0].eepromBytes <= kMaxEepromBytes && kChips[1].eepromBytes <= kMaxEepromBytes);

// A chip by its name in any case, with or without the family
// ("AT90S2313", "at90s2313", "2313"), as avrdude's -p takes it.
inline std::optional<ChipType> chipNamed(std::string_view name) {
  constexpr std::string_view kFamily = "at90s";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string_view digits = name;
  if (digits.size() > kFamily.size() &&
      std::equal(kFamily.begin(), kFamily.end(), digits.begin(), [&](char a, char b) { return a == lower(b); })) {
    digits.remove_prefix(kFamily.size());
  }
  for (const ChipFacts& c : kChips) {
    if (std::string_view(c.optionName).substr(kFamily.size()) == digits) return c.type;
  }
  return std::nullopt;
}

inline std::optional<ChipType> chipWithImageCode(std::uint8_t code) {
  for (const ChipFacts& c : kChips) {
    if (c.imageCode == code) return c.type;
  }
  return std::nullopt;
}

struct ProfileFacts {
  Profile profile;
  const char* optionName;  // as the launcher's --profile takes it
};

inline constexpr std::array<ProfileFacts, 2> kProfiles{{{Profile::volts5, "5v"}, {Profile::volts3, "3v"}}};

inline std::optional<Profile> profileNamed(const char* optionName) {
  for (const ProfileFacts& p : kProfiles) {
    if (std::strcmp(p.optionName, optionName) == 0) return p.profile;
  }
  return std::nullopt;
}

// The time rules of one chip in one supply profile, in ns.
struct ChipTiming {
  std::uint64_t writeBusy;
  std::uint64_t eraseBusy;
  std::uint64_t enableDelay;
  std::uint64_t minHigh;
  std::uint64_t minLow;
};

constexpr ChipTiming timingFor(ChipType chip, Profile profile) {
  const ChipFacts& c = chipFacts(chip);
  const BusyTimes& busy = c.busy[static_cast<std::size_t>(profile)];
  return ChipTiming{busy.write, busy.erase, c.enableDelay, c.sckMinHigh, c.sckMinLow};
}

// What a chip keeps: its memories and lock bits. The AT90S1200 uses the
// first 1024 flash bytes and the first 64 EEPROM bytes.
//
// The lock bits stay programmed until a Chip Erase. `lockMode` is the
// protection they give: 1 none, 2 LB1 programmed (writing disabled), 3 LB1
// and LB2 programmed (writing and reading disabled). LB2 programmed without
// LB1 protects nothing, so `lockMode` stays 1 and only `lockBit2` keeps it;
// lock mode 3 implies LB2. Setting `lockMode` alone presets both bits.
struct ChipMemory {
  std::array<std::uint8_t, kMaxFlashBytes> flash{};
  std::array<std::uint8_t, kMaxEepromBytes> eeprom{};
  std::uint8_t lockMode = 1;
  std::uint8_t lockBit2 = 0;  // 1: LB2 programmed
};

// A chip after a Chip Erase: every byte 0xFF, no lock bit.
constexpr void erase(ChipMemory& memory) {
  memory.flash.fill(0xFF);
  memory.eeprom.fill(0xFF);
  memory.lockMode = 1;
  memory.lockBit2 = 0;
}

constexpr ChipMemory erasedMemory() {
  ChipMemory memory;
  erase(memory);
  return memory;
}

}  // namespace emulator
