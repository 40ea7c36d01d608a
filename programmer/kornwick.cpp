// SPDX-License-Identifier: MIT
#include "programmer/kornwick.h"

#include <memory>
#include <optional>
#include <string>

#include "common/delays.h"
#include "common/format.h"
#include "common/port_output.h"
#include "programmer/banner.h"
#include "programmer/board_batch.h"
#include "programmer/command_line.h"
#include "programmer/long_options.h"
#include "programmer/operation_table.h"
#include "programmer/run_state.h"
#include "programmer/serial_link.h"
#include "programmer/serial_number.h"

namespace programmer {

namespace {

constexpr std::size_t kMinArguments = 1;
constexpr std::size_t kMaxArguments = 3;

// Holds the adapter the settings name (the start-up one when it serves
// that address, or its failure), or prints why it cannot be used.
bool holdConfiguredAdapter(platform::System& system, std::uint16_t wanted, common::Delays& delays,
                           common::HeldAdapter& held) {
  if (!held.serves(wanted)) {
    held = {};
    held = common::openAdapter(system.adapters, wanted, delays);
  }
  if (!held.link) {
    common::printPortFailure(system.console, wanted, held.failure);
    return false;
  }
  if (!held.description.empty()) system.console.printLine(held.description);
  return true;
}

common::TextFile openText(platform::FileSystem& files, const std::string& name) {
  return {files.openRead(name), false};
}

void closeFiles(RunState& run) {
  run.hexFile.reader.reset();
  run.settingsFile.reader.reset();
}

// A serial number goes with an operation that writes or verifies a memory.
bool takesSerialNumber(const Operation& operation) { return operation.needsFile; }

std::size_t chosenEepromBytes(const RunOptions& options) { return options.smallDevice != 0 ? 64 : 128; }

}  // namespace

int runKornwick(std::span<const std::string_view> allArguments, platform::System& system) {
  platform::Console& console = system.console;
  // The long options come first and touch no adapter when they refuse or
  // only ask for text.
  const TakenArguments taken = takeLongOptions(allArguments);
  if (taken.refusal) {
    console.printLine(*taken.refusal);
    return 1;
  }
  if (taken.options.help) {
    printUsage(console);
    printLongOptionsUsage(console);
    return 0;
  }
  if (taken.options.version) {
    printVersion(console);
    return 0;
  }
  const std::span<const std::string_view> arguments = taken.specified;

  RunState run(console);
  run.longOptions = taken.options;
  common::Delays delays(run.timing, system.clock);
  // The start-up release goes to the default port when it can be used and
  // is skipped silently otherwise.
  common::HeldAdapter held = common::openAdapter(system.adapters, common::kDefaultDataPort, delays);
  common::NullLink nowhere;
  platform::AdapterLink& startup = held.link ? *held.link : nowhere;
  common::releaseChip(startup, delays);

  if (arguments.size() < kMinArguments || arguments.size() > kMaxArguments) {
    printUsage(console);
    // The adapter sees this second release: part of its observable sequence.
    common::releaseChip(startup, delays);
    return 1;
  }

  readArguments(arguments, run.options, run.fileName, console);
  if (run.options.operationCount >= 2) {
    console.printLine("オプションエラーです ！");
    return 1;
  }

  RunOptions& o = run.options;
  const Operation& operation = chosenOperation(o);
  if (operation.needsFile) {
    run.hexFile = openText(system.files, std::string(run.fileName.text()));
    if (!run.hexFile.reader) {
      console.printLine("入力ファイルがオープンできません！");
      o.operationCount = 2;
    }
  }
  run.settingsFile = openText(system.files, common::kSettingsFileName);
  if (!run.settingsFile.reader) {
    console.printLine("初期化ファイルがオープンできません！");
    o.operationCount = 2;
  }
  if (o.operationCount >= 2) return 1;

  // The counter file is read and written back before the chip sees anything.
  std::optional<SerialCounter> counter;
  if (run.longOptions.serialGiven) {
    if (!takesSerialNumber(operation)) {
      console.printLine("--serial は書き込みとヴェリファイの操作にだけ使えます！");
      closeFiles(run);
      return 1;
    }
    counter = SerialCounter::open(system.files, run.longOptions.serial, chosenEepromBytes(o), console);
    if (!counter) {
      closeFiles(run);
      return 1;
    }
  }

  if (o.smallDevice) run.image.addressLimit = 1024;
  printBanner(console);
  common::loadSettings(run.input, run.settingsFile, run.timing, run.port, console);
  // The run goes on with the values applied so far, but ends as a failure.
  const bool settingsFailed = run.input.status.failed;

  if (!holdConfiguredAdapter(system, run.port.dataPort, delays, held)) {
    closeFiles(run);
    return 1;
  }

  int result = 0;
  if (run.longOptions.repeat || counter) {
    result = runBatch({operation, run, console, *held.link, delays, system.clock, system.stops,
                       counter ? &*counter : nullptr, run.port.dataPort});
  } else {
    SerialLink link(*held.link, delays);
    try {
      result = operation.run(run, {console, link, delays});
    } catch (const LinkFailure& failure) {
      // The adapter is gone: the operation stopped where it was, unfinished.
      console.print("\n");
      common::printPortFailure(console, run.port.dataPort, failure.what());
      result = 1;
    }
  }

  closeFiles(run);
  // Two releases, each with its settle: the adapter's observable closing sequence.
  common::releaseChip(*held.link, delays);
  common::releaseChip(*held.link, delays);
  return result == 0 && !settingsFailed ? 0 : 1;
}

}  // namespace programmer
