// SPDX-License-Identifier: MIT
// The fast mode (--fast) against the emulated chip in virtual time: writes
// end when the chip shows the byte (or after the longest write time where
// polling cannot tell), under both supply profiles and on both chips, with
// no timing breach; only differing bytes are written; a flash that needs an
// erase is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/programmer/kornwick_run.h"
#include "tests/support/harness.h"
#include "tests/support/intel_hex.h"

namespace {

using emulator::ChipType;
using emulator::Profile;
using programmertest::KornwickRun;

// Random bytes with every polling value of both chips among them, at the
// front where a short range still holds them.
std::vector<std::uint8_t> imageWithPollingValues(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  const std::vector<std::uint8_t> polling{0x7F, 0x80, 0x7F, 0x00, 0xFF, 0x80};
  std::copy(polling.begin(), polling.end(), bytes.begin() + 2);
  return bytes;
}

template <std::size_t N>
std::vector<std::uint8_t> prefix(const std::array<std::uint8_t, N>& memory, std::size_t size) {
  return {memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(size)};
}

std::size_t differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) count += a[i] != b[i] ? 1U : 0U;
  return count;
}

struct PaceCase {
  const char* name;
  ChipType chip;
  Profile profile;
  bool eeprom;
};

class FastWrite : public testing::TestWithParam<PaceCase> {};

// Each polling value among the bytes: a program that took the busy chip's
// polling answer for the written byte would write the next one too soon;
// under the 3 V profile a wait shorter than the slowest write breaches.
TEST_P(FastWrite, TakesTheChipsOwnTimeWithoutABreach) {
  const PaceCase& c = GetParam();
  KornwickRun r("1\n", {.chip = c.chip, .profile = c.profile});
  const std::size_t size = c.eeprom ? 64 : 256;
  const std::vector<std::uint8_t> image = imageWithPollingValues(size, 7);
  r.machine.folder.write("data.hex", testsupport::hexFile(image));

  const std::vector<std::string_view> args =
      c.eeprom ? std::vector<std::string_view>{"--fast", "/d", "data"}
               : std::vector<std::string_view>{"--fast", "data"};
  EXPECT_EQ(r.run(args), 0) << r.screen();
  const emulator::ChipMemory& memory = r.target.memory();
  EXPECT_EQ(c.eeprom ? prefix(memory.eeprom, size) : prefix(memory.flash, size), image);
  r.expectNoBreaches();

  const emulator::Report report = r.target.report();
  const std::vector<std::uint8_t> erased(size, 0xFF);
  EXPECT_EQ(c.eeprom ? report.eepromWrites : report.flashWrites, differing(image, erased));
  const std::string end = c.eeprom ? "\nＥＥ-ＰＲＯＭデータヴェリファイチェック終了\n"
                                   : "\nプログラムデータヴェリファイチェック終了\n";
  EXPECT_TRUE(r.screen().ends_with(end)) << r.screen();
}

INSTANTIATE_TEST_SUITE_P(
    BothChipsBothProfiles, FastWrite,
    testing::Values(PaceCase{"Flash2313At5V", ChipType::at90s2313, Profile::volts5, false},
                    PaceCase{"Flash2313At3V", ChipType::at90s2313, Profile::volts3, false},
                    PaceCase{"Eeprom2313At5V", ChipType::at90s2313, Profile::volts5, true},
                    PaceCase{"Eeprom2313At3V", ChipType::at90s2313, Profile::volts3, true},
                    PaceCase{"Flash1200At3V", ChipType::at90s1200, Profile::volts3, false},
                    PaceCase{"Eeprom1200At3V", ChipType::at90s1200, Profile::volts3, true}),
    testsupport::CaseName{});

// The chip's own pace is shorter than the prescribed one: the same image in
// less virtual time, and the AT90S2313 at 5 V in less than at 3 V (polling
// follows the chip, the AT90S1200's fixed wait does not).
TEST(FastWrite, PollingFollowsTheSupplyAndFixedWaitsDoNot) {
  const std::vector<std::uint8_t> image = imageWithPollingValues(128, 3);
  const auto elapsed = [&](ChipType chip, Profile profile, bool fast) {
    KornwickRun r("1\n", {.chip = chip, .profile = profile});
    r.machine.folder.write("data.hex", testsupport::hexFile(image));
    const std::vector<std::string_view> args =
        fast ? std::vector<std::string_view>{"--fast", "data"} : std::vector<std::string_view>{"data"};
    EXPECT_EQ(r.run(args), 0);
    r.expectNoBreaches();
    return r.target.nowNanoseconds();
  };
  const std::uint64_t polled5 = elapsed(ChipType::at90s2313, Profile::volts5, true);
  const std::uint64_t polled3 = elapsed(ChipType::at90s2313, Profile::volts3, true);
  const std::uint64_t fixed5 = elapsed(ChipType::at90s1200, Profile::volts5, true);
  const std::uint64_t fixed3 = elapsed(ChipType::at90s1200, Profile::volts3, true);
  EXPECT_LT(polled5 + 128 * 3'000'000ULL, polled3);
  EXPECT_EQ(fixed5, fixed3);
  EXPECT_LT(polled3, elapsed(ChipType::at90s2313, Profile::volts3, false));
}

// A write the chip takes but never carries out: the poll ends at its cap,
// late enough for the slowest supply, and the verify names the byte.
TEST(FastWrite, APollThatNeverMatchesEndsAtItsCapAndTheVerifyReportsTheByte) {
  for (const bool eeprom : {false, true}) {
    KornwickRun r("1\n", {.profile = Profile::volts3});
    r.target.setFaults({.lostWriteIndex = 3});
    const std::vector<std::uint8_t> image(16, 0x12);
    r.machine.folder.write("data.hex", testsupport::hexFile(image));
    const std::vector<std::string_view> args =
        eeprom ? std::vector<std::string_view>{"--fast", "/d", "data"}
               : std::vector<std::string_view>{"--fast", "data"};
    EXPECT_EQ(r.run(args), 1);
    r.expectNoBreaches();
    const std::string expected = eeprom ? " [0003H] -- F[12],R[ff]\nＥＥ-ＰＲＯＭデータ読みだし不良 ！\n"
                                        : " [0001H] -- F[12xx],R[ffxx]\nプログラムデータ読みだし不良(H) ！\n";
    EXPECT_TRUE(r.screen().ends_with(expected)) << r.screen();
    const emulator::Report report = r.target.report();
    EXPECT_EQ(eeprom ? report.eepromWrites : report.flashWrites, 16U);  // the rest still written
  }
}

// A flash byte that needs a bit raised: nothing is written, the run says
// to erase first; an EEPROM byte in the same state is simply written.
TEST(FastWrite, AFlashThatNeedsAnEraseIsRefusedBeforeAnyWrite) {
  KornwickRun r("1\n");
  std::vector<std::uint8_t> image(64, 0x0F);
  image[41] = 0x3C;
  std::fill(r.target.memory().flash.begin(), r.target.memory().flash.begin() + 64, 0x0F);
  r.target.memory().flash[41] = 0x1C;  // bit 5 must rise: only an erase can
  r.target.memory().flash[7] = 0x0E;   // bit 0, the first such byte: it is named
  r.machine.folder.write("data.hex", testsupport::hexFile(image));

  EXPECT_EQ(r.run({"--fast", "data"}), 1);
  EXPECT_TRUE(r.screen().ends_with(" [0003H] -- F[0fxx],R[0exx]\n"
                                   "チップが消去されていません。先に /e でチップイレーズして下さい ！\n"))
      << r.screen();
  EXPECT_EQ(r.target.report().flashWrites, 0U);
  EXPECT_EQ(r.target.memory().flash[41], 0x1C);
  r.expectNoBreaches();

  KornwickRun e("1\n");
  std::fill(e.target.memory().eeprom.begin(), e.target.memory().eeprom.begin() + 64, 0x00);
  e.machine.folder.write("data.hex", testsupport::hexFile(image));
  EXPECT_EQ(e.run({"--fast", "/d", "data"}), 0) << e.screen();
  EXPECT_EQ(prefix(e.target.memory().eeprom, 64), image);
  EXPECT_EQ(e.target.report().eepromWrites, 64U);
  e.expectNoBreaches();
}

// Only the bytes that differ are written; a chip that already holds the
// image is read and verified whole, and not written at all.
TEST(FastWrite, WritesOnlyTheBytesThatDiffer) {
  const std::vector<std::uint8_t> image = imageWithPollingValues(512, 11);
  for (const bool eeprom : {false, true}) {
    const std::size_t size = eeprom ? 128 : 512;
    const std::vector<std::uint8_t> wanted(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    for (const std::size_t held : {size / 3, size}) {
      KornwickRun r("1\n");
      emulator::ChipMemory& memory = r.target.memory();
      std::copy_n(wanted.begin(), held, eeprom ? memory.eeprom.begin() : memory.flash.begin());
      r.machine.folder.write("data.hex", testsupport::hexFile(wanted));
      const std::vector<std::string_view> args =
          eeprom ? std::vector<std::string_view>{"--fast", "/d", "data"}
                 : std::vector<std::string_view>{"--fast", "data"};
      EXPECT_EQ(r.run(args), 0) << r.screen();
      r.expectNoBreaches();

      const emulator::Report report = r.target.report();
      std::vector<std::uint8_t> before(size, 0xFF);
      std::copy_n(wanted.begin(), held, before.begin());
      EXPECT_EQ(eeprom ? report.eepromWrites : report.flashWrites, differing(wanted, before));
      EXPECT_EQ(eeprom ? prefix(memory.eeprom, size) : prefix(memory.flash, size), wanted);
      // The pass before the write and the verify each read every byte; the
      // writes add their polls.
      const bool untouched = held == size;
      const std::uint64_t reads = eeprom ? report.eepromReads : report.flashReads;
      if (untouched) {
        EXPECT_EQ(reads, 2 * size);
      } else {
        EXPECT_GT(reads, 2 * size);
      }
      EXPECT_EQ(r.screen().find("チップは既にこのデータを保持しています。書き込みは行いません\n") !=
                    std::string::npos,
                untouched);
      EXPECT_EQ(r.screen().find("書き込み開始") == std::string::npos, untouched);
    }
  }
}

// The verify of the fast mode is the whole verify: /v reads every byte and
// stops at the first that differs, with the prescribed lines.
TEST(FastVerify, ReadsEveryByteAndReportsTheFirstMismatch) {
  KornwickRun r;
  const std::vector<std::uint8_t> image = imageWithPollingValues(600, 5);
  std::copy(image.begin(), image.end(), r.target.memory().flash.begin());
  r.machine.folder.write("data.hex", testsupport::hexFile(image));
  EXPECT_EQ(r.run({"--fast", "/v", "data"}), 0);
  EXPECT_EQ(r.target.report().flashReads, 600U);
  EXPECT_EQ(r.target.report().flashWrites, 0U);

  KornwickRun m;
  std::copy(image.begin(), image.end(), m.target.memory().flash.begin());
  m.target.memory().flash[513] ^= 0x10;
  m.machine.folder.write("data.hex", testsupport::hexFile(image));
  EXPECT_EQ(m.run({"--fast", "/v", "data"}), 1);
  EXPECT_TRUE(m.screen().ends_with(common::formatText(" [0100H] -- F[%02xxx],R[%02xxx]\n",
                                                      image[513], image[513] ^ 0x10) +
                                   "プログラムデータ読みだし不良(H) ！\n"))
      << m.screen();
}

}  // namespace
