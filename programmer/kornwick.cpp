#include "programmer/kornwick.h"

#include <memory>
#include <string>

#include "common/format.h"
#include "programmer/banner.h"
#include "programmer/command_line.h"
#include "programmer/operations.h"
#include "programmer/run_state.h"

namespace programmer {

namespace {

constexpr std::size_t kMinArguments = 1;
constexpr std::size_t kMaxArguments = 3;

// The port the run holds, and the address it was opened for.
struct HeldPort {
  std::unique_ptr<platform::IoPort> port;
  std::uint16_t address = 0;
};

// The start-up release goes to the default port when it can be used and is
// skipped silently otherwise.
HeldPort openStartupPort(RunState& run) {
  platform::PortOpening opened = run.system.ports.open(common::kDefaultDataPort);
  HeldPort held{std::move(opened.port), common::kDefaultDataPort};
  if (held.port) run.output.attach(*held.port);
  return held;
}

// Holds the port the settings name, or prints why it cannot be used.
bool holdConfiguredPort(RunState& run, HeldPort& held) {
  const std::uint16_t wanted = run.port.dataPort;
  if (held.port && held.address == wanted) return true;
  run.output.detach();
  held.port.reset();
  platform::PortOpening opened = run.system.ports.open(wanted);
  if (!opened.port) {
    common::printPortFailure(run.console, wanted, opened.failure);
    return false;
  }
  held = {std::move(opened.port), wanted};
  run.output.attach(*held.port);
  return true;
}

common::TextFile openText(platform::FileSystem& files, const std::string& name) {
  return {files.openRead(name), false};
}

int runOperation(RunState& run) {
  const RunOptions& o = run.options;
  int result = 0;
  if (o.operationCount == 0 || o.flashVerify) result |= flashOperation(run);
  if (o.erase) result |= eraseOperation(run);
  if (o.eepromWrite || o.eepromVerify) result |= eepromOperation(run);
  if (o.lockBits) result |= lockBitsOperation(run);
  if (o.signature) result |= signatureOperation(run);
  return result;
}

void closeFiles(RunState& run) {
  run.hexFile.reader.reset();
  run.settingsFile.reader.reset();
}

}  // namespace

int runKornwick(std::span<const std::string_view> arguments, platform::System& system) {
  RunState run(system);
  HeldPort held = openStartupPort(run);
  run.output.releaseChip();

  if (arguments.size() < kMinArguments || arguments.size() > kMaxArguments) {
    printUsage(run.console);
    run.output.releaseChip();
    return 1;
  }

  readArguments(arguments, run.options, run.fileName, run.console);
  if (run.options.operationCount >= 2) {
    run.console.printLine("オプションエラーです ！");
    return 1;
  }

  RunOptions& o = run.options;
  if (!o.erase && !o.lockBits && !o.signature) {
    run.hexFile = openText(system.files, std::string(run.fileName.text()));
    if (!run.hexFile.reader) {
      run.console.printLine("入力ファイルがオープンできません！");
      o.operationCount = 2;
    }
  }
  run.settingsFile = openText(system.files, common::kSettingsFileName);
  if (!run.settingsFile.reader) {
    run.console.printLine("初期化ファイルがオープンできません！");
    o.operationCount = 2;
  }
  if (o.operationCount >= 2) return 1;

  if (o.smallDevice) run.image.addressLimit = 1024;
  printBanner(run.console);
  common::loadSettings(run.input, run.settingsFile, run.timing, run.port, run.console);

  if (!holdConfiguredPort(run, held)) {
    closeFiles(run);
    return 1;
  }

  const int result = runOperation(run);

  closeFiles(run);
  run.output.releaseChip();
  run.output.releaseChip();
  return result == 0 ? 0 : 1;
}

}  // namespace programmer
