// SPDX-License-Identifier: MIT
// Interrupted runs under at90s-emu: SIGINT to the whole job (as Ctrl-C sends
// it), SIGQUIT to the whole job (Ctrl-\), SIGTERM to the program (as kill
// sends it) or SIGHUP to the whole job (as a closed terminal sends it), at
// seeded random moments of a flash write, an EEPROM write and the check test.
// Each time the emulator's report must show the adapter idle (RESET
// released, LED off) and the chip image must hold exactly the bytes written
// before the signal. A reader of the output that goes away (`kornwick prog |
// head -3`) must not stop the job at all: it runs to its end. The GPIO,
// USBasp, USBtiny and Arduino cases run the same jobs through those
// adapters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/format.h"
#include "emulator/chip/image.h"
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
// Ctrl-C and Ctrl-\ reach the whole job; kill reaches the program; a closed
// terminal hangs up the whole job (the launcher passes its SIGHUP on as well).
// A reader that goes away closes the pipe that takes the program's output.
enum class Delivery : std::uint8_t {
  interruptJob,
  terminateProgram,
  hangUpJob,
  quitJob,
  readerGoesAway
};

int signalOf(Delivery delivery) {
  switch (delivery) {
    case Delivery::interruptJob: return SIGINT;
    case Delivery::quitJob: return SIGQUIT;
    case Delivery::terminateProgram: return SIGTERM;
    case Delivery::hangUpJob: return SIGHUP;
    case Delivery::readerGoesAway: return SIGPIPE;
  }
  return 0;
}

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
  bool imageExists = false;
};

// The adapter a job goes through.
enum class Via : std::uint8_t { parport, gpio, usbasp, usbtiny, arduino };

// The GPIO adapter on the launcher's default lines; the Arduino's port.
constexpr const char* kGpioAdapter = "KORNWICK_ADAPTER=gpio:/dev/gpiochip0:mosi=10,sck=11,miso=9,reset=25,led=24";
constexpr const char* kArduinoAdapter = "KORNWICK_ADAPTER=arduinoisp:/dev/ttyACM0";

// One run of the job under at90s-emu in a fresh folder with a fresh chip;
// a signal `after` nanoseconds from the start unless `after` is 0. Through
// another adapter, env sets the program's variable and becomes the program.
Outcome runJob(Job job, Delivery delivery, std::uint64_t after, Via via) {
  testsupport::TempFolder folder;
  const unsigned timer = job == Job::checkTest ? kCheckTimer : kWriteTimer;
  hardening::writeFile(folder.path() / "kornwick.ini", testsupport::settingsText(timer));
  hardening::writeFile(folder.path() / "data.hex",
                       hexFile(job == Job::eepromWrite ? kEepromBytes : kFlashBytes));
  hardening::writeFile(folder.path() / "reply", "1\n");
  const std::string image = (folder.path() / "chip.img").string();

  std::vector<std::string> argv{AT90S_EMU_BIN, "--image", image, "--"};
  if (via == Via::gpio) {
    argv = {AT90S_EMU_BIN, "--image", image, "--adapter", "gpio", "--", "/usr/bin/env", kGpioAdapter};
  } else if (via == Via::usbasp) {
    argv = {AT90S_EMU_BIN, "--image", image, "--adapter", "usbasp", "--", "/usr/bin/env", "KORNWICK_ADAPTER=usbasp"};
  } else if (via == Via::usbtiny) {
    argv = {AT90S_EMU_BIN, "--image", image, "--adapter", "usbtiny", "--", "/usr/bin/env", "KORNWICK_ADAPTER=usbtiny"};
  } else if (via == Via::arduino) {
    argv = {AT90S_EMU_BIN, "--image", image, "--adapter", "arduinoisp", "--", "/usr/bin/env", kArduinoAdapter};
  }
  switch (job) {
    case Job::flashWrite: argv.insert(argv.end(), {KORNWICK_BIN, "data"}); break;
    case Job::eepromWrite: argv.insert(argv.end(), {KORNWICK_BIN, "/d", "data"}); break;
    case Job::checkTest: argv.insert(argv.end(), {QUORVALE_BIN, "/c"}); break;
  }
  Outcome outcome;
  {
    // The program's output goes into a pipe only when its reader is to go.
    int pipeFds[2] = {-1, -1};
    const bool piped = delivery == Delivery::readerGoesAway;
    if (piped && pipe2(pipeFds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    Process launcher(argv, folder.path(), "reply", "output", pipeFds[1]);
    if (piped) close(pipeFds[1]);
    if (after > 0) {
      hardening::sleepNanoseconds(after);
      if (piped) {
        close(pipeFds[0]);
        pipeFds[0] = -1;
      } else if (delivery == Delivery::terminateProgram) {
        if (const pid_t program = launcher.firstChild(); program > 0) kill(program, SIGTERM);
      } else {
        launcher.signalGroup(signalOf(delivery));
      }
    }
    // Without a moment the reader stays to the end and reads everything.
    for (char buffer[4096]; pipeFds[0] >= 0 && read(pipeFds[0], buffer, sizeof buffer) > 0;) {
    }
    outcome.status = launcher.wait();
    if (pipeFds[0] >= 0) close(pipeFds[0]);
  }
  outcome.output = hardening::readFile(folder.path() / "output");
  outcome.imageExists = std::filesystem::exists(image);
  const std::string bytes = hardening::readFile(image);
  if (bytes.size() == sizeof(emulator::ImageFile)) {
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&outcome.image));
    outcome.imageRead = true;
  }
  return outcome;
}

// A signal to the whole job in the launcher's first moments, before its main
// can take the signal over, ends the launcher as it would any process: then
// nothing was started, and there is neither a report nor an image.
bool endedBeforeTheLauncherRan(Delivery delivery, const Outcome& o) {
  return delivery != Delivery::terminateProgram && delivery != Delivery::readerGoesAway &&
         o.status == 128 + signalOf(delivery) && o.output.empty() && !o.imageExists;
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

void expectIdleAndIntact(Job job, Via via, const Outcome& o) {
  EXPECT_EQ(hardening::reportValue(o.output, "reset"), "released") << o.output;
  EXPECT_EQ(hardening::reportValue(o.output, "led"), "off") << o.output;
  // 0x00 is the register of an adapter nothing was written to: the signal
  // came before the program held the port. The programs never write 0x00.
  // A GPIO adapter, a USBasp and the Arduino have no data register; the
  // sketch was told to leave programming.
  const std::string dataRegister = hardening::reportValue(o.output, "data-register");
  EXPECT_TRUE(via != Via::parport ? dataRegister.empty()
                   : dataRegister == "0x24" ||
                         (dataRegister == "0x00" &&
                          hardening::reportValue(o.output, "programming-enables") == "0"))
      << o.output;
  EXPECT_EQ(hardening::reportValue(o.output, "timing-breaches"), "0") << o.output;
  if (via == Via::arduino) {
    EXPECT_EQ(hardening::reportValue(o.output, "arduino-led-programming"), "off") << o.output;
  }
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

// Whether the run went on to its end: every byte written and read back, or
// the LED burned its whole time.
bool ranToEnd(Job job, const Outcome& o) {
  const auto count = [&o](const char* key) {
    return std::stoull("0" + hardening::reportValue(o.output, key));
  };
  switch (job) {
    case Job::flashWrite:
      return count("flash-writes") == kFlashBytes && count("flash-reads") == kFlashBytes;
    case Job::eepromWrite:
      return count("eeprom-writes") == kEepromBytes && count("eeprom-reads") == kEepromBytes;
    case Job::checkTest:
      return std::stod("0" + hardening::reportValue(o.output, "led-on-seconds")) >= 0.999;
  }
  return false;
}

struct InterruptionCase {
  const char* name;
  Job job;
  Delivery delivery;
  Via via = Via::parport;
};

void PrintTo(const InterruptionCase& c, std::ostream* out) { *out << c.name; }

class Interruption : public testing::TestWithParam<InterruptionCase> {};

TEST_P(Interruption, LeavesTheAdapterIdleAndTheImageIntact) {
  const InterruptionCase& c = GetParam();

  // An uninterrupted run finishes, and gives the span to pick moments from.
  std::uint64_t start = hardening::nowNanoseconds();
  const Outcome whole = runJob(c.job, c.delivery, 0, c.via);
  std::uint64_t span = hardening::nowNanoseconds() - start;
  ASSERT_TRUE(ranToEnd(c.job, whole)) << whole.output;
  expectIdleAndIntact(c.job, c.via, whole);

  // Moments are fractions of the span. A first run slowed by a busy machine
  // gives too long a span, so that later moments would fall after the job's
  // end: every later run that goes to its end shortens the span to its own.
  // Where too few of the moments still fell inside the operation (a busy
  // machine also stretches the start and the end of each run), more are
  // drawn, up to twice as many.
  std::mt19937_64 random(kSeed + static_cast<std::uint32_t>(c.job) * 3U +
                         static_cast<std::uint32_t>(c.delivery));
  std::uniform_real_distribution<double> fraction(0.02, 0.95);
  const bool interruptible = c.delivery != Delivery::readerGoesAway;
  int interrupted = 0;
  for (int i = 0; i < kMoments || (interruptible && interrupted < kMoments / 2 && i < 2 * kMoments);
       ++i) {
    const auto after = static_cast<std::uint64_t>(fraction(random) * static_cast<double>(span));
    SCOPED_TRACE(common::formatText("signal %.3f s into a run of %.3f s",
                                    static_cast<double>(after) / 1e9,
                                    static_cast<double>(span) / 1e9));
    start = hardening::nowNanoseconds();
    const Outcome o = runJob(c.job, c.delivery, after, c.via);
    const std::uint64_t took = hardening::nowNanoseconds() - start;
    if (endedBeforeTheLauncherRan(c.delivery, o)) continue;
    expectIdleAndIntact(c.job, c.via, o);
    if (ranToEnd(c.job, o)) {
      span = std::min(span, took);
      if (!interruptible) {
        // The job went on to its end; the output that could not be shown
        // (the reader went away before the program's last write) is said
        // on standard error and fails the run.
        const bool said = o.output.find("画面への出力に失敗しました！") != std::string::npos;
        EXPECT_EQ(o.status, said ? 1 : 0) << o.output;
      } else if (o.status != 128 + signalOf(c.delivery)) {
        // A signal may still come between the last check and the exit.
        EXPECT_EQ(o.status, 0) << o.output;
      }
    } else {
      ++interrupted;
      EXPECT_EQ(o.status, 128 + signalOf(c.delivery)) << o.output;
    }
  }
  if (!interruptible) {
    // A failed console write stops nothing the user confirmed.
    EXPECT_EQ(interrupted, 0);
  } else {
    // As many interrupted runs as half the moments, each checked above.
    EXPECT_GE(interrupted, kMoments / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    UnderTheEmulator, Interruption,
    testing::Values(
        InterruptionCase{"FlashWriteCtrlC", Job::flashWrite, Delivery::interruptJob},
        InterruptionCase{"FlashWriteKill", Job::flashWrite, Delivery::terminateProgram},
        InterruptionCase{"FlashWriteHangUp", Job::flashWrite, Delivery::hangUpJob},
        InterruptionCase{"FlashWriteQuit", Job::flashWrite, Delivery::quitJob},
        InterruptionCase{"FlashWriteReaderGone", Job::flashWrite, Delivery::readerGoesAway},
        InterruptionCase{"EepromWriteCtrlC", Job::eepromWrite, Delivery::interruptJob},
        InterruptionCase{"EepromWriteKill", Job::eepromWrite, Delivery::terminateProgram},
        InterruptionCase{"EepromWriteReaderGone", Job::eepromWrite, Delivery::readerGoesAway},
        InterruptionCase{"CheckTestCtrlC", Job::checkTest, Delivery::interruptJob},
        InterruptionCase{"CheckTestKill", Job::checkTest, Delivery::terminateProgram},
        InterruptionCase{"CheckTestQuit", Job::checkTest, Delivery::quitJob},
        InterruptionCase{"CheckTestReaderGone", Job::checkTest, Delivery::readerGoesAway},
        InterruptionCase{"GpioFlashWriteCtrlC", Job::flashWrite, Delivery::interruptJob, Via::gpio},
        InterruptionCase{"GpioFlashWriteKill", Job::flashWrite, Delivery::terminateProgram, Via::gpio},
        InterruptionCase{"GpioFlashWriteHangUp", Job::flashWrite, Delivery::hangUpJob, Via::gpio},
        InterruptionCase{"GpioEepromWriteKill", Job::eepromWrite, Delivery::terminateProgram, Via::gpio},
        InterruptionCase{"GpioCheckTestCtrlC", Job::checkTest, Delivery::interruptJob, Via::gpio},
        InterruptionCase{"GpioCheckTestKill", Job::checkTest, Delivery::terminateProgram, Via::gpio},
        InterruptionCase{"UsbaspFlashWriteCtrlC", Job::flashWrite, Delivery::interruptJob, Via::usbasp},
        InterruptionCase{"UsbaspFlashWriteKill", Job::flashWrite, Delivery::terminateProgram, Via::usbasp},
        InterruptionCase{"UsbaspEepromWriteKill", Job::eepromWrite, Delivery::terminateProgram, Via::usbasp},
        InterruptionCase{"UsbaspCheckTestCtrlC", Job::checkTest, Delivery::interruptJob, Via::usbasp},
        InterruptionCase{"UsbtinyFlashWriteCtrlC", Job::flashWrite, Delivery::interruptJob, Via::usbtiny},
        InterruptionCase{"UsbtinyEepromWriteKill", Job::eepromWrite, Delivery::terminateProgram, Via::usbtiny},
        InterruptionCase{"UsbtinyCheckTestHangUp", Job::checkTest, Delivery::hangUpJob, Via::usbtiny},
        InterruptionCase{"ArduinoFlashWriteCtrlC", Job::flashWrite, Delivery::interruptJob, Via::arduino},
        InterruptionCase{"ArduinoFlashWriteKill", Job::flashWrite, Delivery::terminateProgram, Via::arduino},
        InterruptionCase{"ArduinoEepromWriteHangUp", Job::eepromWrite, Delivery::hangUpJob, Via::arduino},
        InterruptionCase{"ArduinoCheckTestKill", Job::checkTest, Delivery::terminateProgram, Via::arduino}),
    testsupport::CaseName{});

}  // namespace
