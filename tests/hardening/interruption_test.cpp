// Interrupted runs under at90s-emu: SIGINT to the whole job (as Ctrl-C sends
// it), SIGTERM to the program (as kill sends it) or SIGHUP to the whole job
// (as a closed terminal sends it), at seeded random moments of a flash write,
// an EEPROM write and the check test. Each time the emulator's report must
// show the adapter idle (RESET released, LED off) and the chip image must
// hold exactly the bytes written before the signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/format.h"
#include "emulator/image.h"
#include "tests/hardening/processes.h"
#include "tests/support/harness.h"
#include "tests/support/intel_hex.h"
#include "tests/support/settings_file.h"

namespace {

using hardening::Process;

// The signals are sent at this many moments per case.
constexpr int kMoments = 10;
constexpr std::uint32_t kSeed = 20261220;

// The smallest timer value at which every wait of a write still meets the
// chip's 4 ms write time and 20 ms enable delay is 67; 80 leaves a margin.
constexpr unsigned kWriteTimer = 80;
// The check test needs no chip timing: its LED then burns 1 s.
constexpr unsigned kCheckTimer = 20;

constexpr std::size_t kFlashBytes = 64;
constexpr std::size_t kEepromBytes = 32;

enum class Job : std::uint8_t { flashWrite, eepromWrite, checkTest };
// Ctrl-C reaches the whole job; kill reaches the program; a closed terminal
// hangs up the whole job (the launcher passes its SIGHUP on as well).
enum class Delivery : std::uint8_t { interruptJob, terminateProgram, hangUpJob };

std::uint8_t dataByte(std::size_t address) {
  // Never 0xFF, so a written byte always differs from an erased one.
  return static_cast<std::uint8_t>((address * 37 + 11) % 255);
}

std::string hexFile(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  for (std::size_t address = 0; address < bytes; ++address) data[address] = dataByte(address);
  return testsupport::hexFile(data);
}

struct Outcome {
  int status = -1;
  std::string output;
  emulator::ImageFile image{};
  bool imageRead = false;
};

// One run of the job under at90s-emu in a fresh folder with a fresh chip;
// a signal `after` nanoseconds from the start unless `after` is 0.
Outcome runJob(Job job, Delivery delivery, std::uint64_t after) {
  testsupport::TempFolder folder;
  const unsigned timer = job == Job::checkTest ? kCheckTimer : kWriteTimer;
  hardening::writeFile(folder.path() / "kornwick.ini", testsupport::settingsText(timer));
  hardening::writeFile(folder.path() / "data.hex",
                       hexFile(job == Job::eepromWrite ? kEepromBytes : kFlashBytes));
  hardening::writeFile(folder.path() / "reply", "1\n");
  const std::string image = (folder.path() / "chip.img").string();

  std::vector<std::string> argv{AT90S_EMU_BIN, "--image", image, "--"};
  switch (job) {
    case Job::flashWrite: argv.insert(argv.end(), {KORNWICK_BIN, "data"}); break;
    case Job::eepromWrite: argv.insert(argv.end(), {KORNWICK_BIN, "/d", "data"}); break;
    case Job::checkTest: argv.insert(argv.end(), {QUORVALE_BIN, "/c"}); break;
  }
  Outcome outcome;
  {
    Process launcher(argv, folder.path(), "reply", "output");
    if (after > 0) {
      hardening::sleepNanoseconds(after);
      if (delivery == Delivery::interruptJob) {
        launcher.signalGroup(SIGINT);
      } else if (delivery == Delivery::hangUpJob) {
        launcher.signalGroup(SIGHUP);
      } else if (const pid_t program = launcher.firstChild(); program > 0) {
        kill(program, SIGTERM);
      }
    }
    outcome.status = launcher.wait();
  }
  outcome.output = hardening::readFile(folder.path() / "output");
  const std::string bytes = hardening::readFile(image);
  if (bytes.size() == sizeof(emulator::ImageFile)) {
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&outcome.image));
    outcome.imageRead = true;
  }
  return outcome;
}

// The first `written` bytes hold the data, all later ones are still erased.
template <std::size_t N>
void expectWrittenPrefix(const std::array<std::uint8_t, N>& memory, std::uint64_t written) {
  ASSERT_LE(written, N);
  for (std::size_t a = 0; a < N; ++a) {
    const std::uint8_t expected = a < written ? dataByte(a) : 0xFF;
    ASSERT_EQ(memory[a], expected) << "at 0x" << std::hex << a << ", " << std::dec << written
                                   << " writes reported";
  }
}

void expectIdleAndIntact(Job job, const Outcome& o) {
  EXPECT_EQ(hardening::reportValue(o.output, "reset"), "released") << o.output;
  EXPECT_EQ(hardening::reportValue(o.output, "led"), "off") << o.output;
  // 0x00 is the register of an adapter nothing was written to: the signal
  // came before the program held the port. The programs never write 0x00.
  const std::string dataRegister = hardening::reportValue(o.output, "data-register");
  EXPECT_TRUE(dataRegister == "0x24" ||
              (dataRegister == "0x00" &&
               hardening::reportValue(o.output, "programming-enables") == "0"))
      << o.output;
  EXPECT_EQ(hardening::reportValue(o.output, "timing-breaches"), "0") << o.output;
  ASSERT_TRUE(o.imageRead) << "no chip image";
  const std::uint64_t flashWrites =
      std::stoull("0" + hardening::reportValue(o.output, "flash-writes"));
  const std::uint64_t eepromWrites =
      std::stoull("0" + hardening::reportValue(o.output, "eeprom-writes"));
  switch (job) {
    case Job::flashWrite:
      EXPECT_EQ(eepromWrites, 0U);
      expectWrittenPrefix(o.image.memory.flash, flashWrites);
      expectWrittenPrefix(o.image.memory.eeprom, 0);
      break;
    case Job::eepromWrite:
      EXPECT_EQ(flashWrites, 0U);
      expectWrittenPrefix(o.image.memory.flash, 0);
      expectWrittenPrefix(o.image.memory.eeprom, eepromWrites);
      break;
    case Job::checkTest:
      EXPECT_EQ(flashWrites + eepromWrites, 0U);
      expectWrittenPrefix(o.image.memory.flash, 0);
      expectWrittenPrefix(o.image.memory.eeprom, 0);
      break;
  }
}

// Whether the run went on to its end: the verify pass ended, or the LED
// burned its whole time.
bool ranToEnd(Job job, const Outcome& o) {
  switch (job) {
    case Job::flashWrite:
      return o.output.find("プログラムデータヴェリファイチェック終了") != std::string::npos;
    case Job::eepromWrite:
      return o.output.find("ＥＥ-ＰＲＯＭデータヴェリファイチェック終了") != std::string::npos;
    case Job::checkTest:
      return std::stod("0" + hardening::reportValue(o.output, "led-on-seconds")) >= 0.999;
  }
  return false;
}

struct InterruptionCase {
  const char* name;
  Job job;
  Delivery delivery;
};

void PrintTo(const InterruptionCase& c, std::ostream* out) { *out << c.name; }

class Interruption : public testing::TestWithParam<InterruptionCase> {};

TEST_P(Interruption, LeavesTheAdapterIdleAndTheImageIntact) {
  const InterruptionCase& c = GetParam();

  // An uninterrupted run finishes, and gives the span to pick moments from.
  const std::uint64_t start = hardening::nowNanoseconds();
  const Outcome whole = runJob(c.job, c.delivery, 0);
  const std::uint64_t span = hardening::nowNanoseconds() - start;
  ASSERT_TRUE(ranToEnd(c.job, whole)) << whole.output;
  expectIdleAndIntact(c.job, whole);

  std::mt19937_64 random(kSeed + static_cast<std::uint32_t>(c.job) * 3U +
                         static_cast<std::uint32_t>(c.delivery));
  std::uniform_int_distribution<std::uint64_t> moment(span / 50, span - span / 20);
  int interrupted = 0;
  for (int i = 0; i < kMoments; ++i) {
    const std::uint64_t after = moment(random);
    SCOPED_TRACE(common::formatText("signal %.3f s into a run of %.3f s",
                                    static_cast<double>(after) / 1e9,
                                    static_cast<double>(span) / 1e9));
    const Outcome o = runJob(c.job, c.delivery, after);
    expectIdleAndIntact(c.job, o);
    if (!ranToEnd(c.job, o)) ++interrupted;
  }
  // Most moments fall inside the operation itself.
  EXPECT_GE(interrupted, kMoments / 2);
}

INSTANTIATE_TEST_SUITE_P(
    UnderTheEmulator, Interruption,
    testing::Values(
        InterruptionCase{"FlashWriteCtrlC", Job::flashWrite, Delivery::interruptJob},
        InterruptionCase{"FlashWriteKill", Job::flashWrite, Delivery::terminateProgram},
        InterruptionCase{"FlashWriteHangUp", Job::flashWrite, Delivery::hangUpJob},
        InterruptionCase{"EepromWriteCtrlC", Job::eepromWrite, Delivery::interruptJob},
        InterruptionCase{"EepromWriteKill", Job::eepromWrite, Delivery::terminateProgram},
        InterruptionCase{"CheckTestCtrlC", Job::checkTest, Delivery::interruptJob},
        InterruptionCase{"CheckTestKill", Job::checkTest, Delivery::terminateProgram}),
    testsupport::CaseName{});

}  // namespace
