// SPDX-License-Identifier: MIT
#include "platform/adapters/this_machine.h"

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapters/adapter_choice.h"
#include "platform/console.h"
#include "platform/fatal_signals.h"
#include "platform/realtime.h"
#include "platform/standard_descriptors.h"

namespace platform {

namespace {

std::optional<std::string_view> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return value;
}

// The name the program was started under, without its folder: the consumer
// label of GPIO lines it requests.
std::string programName(int argc, char** argv) {
  const std::string_view path = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string("kornwick") : std::string(name);
}

// Whether everything printed reached standard output; if not, one line on
// standard error says so (a run whose dialogue never showed is no success).
bool consoleWritten(Encoding encoding) {
  std::cout.flush();
  if (std::cout) return true;
  const std::string line = "画面への出力に失敗しました！（標準出力に書き込めません）\n";
  std::cerr << (encoding == Encoding::shiftJis ? toCp932(line) : line) << std::flush;
  return false;
}

}  // namespace

int runOnThisMachine(int argc, char** argv, ProgramEntry entry) {
  // Nothing may be opened before the console's descriptors are.
  if (!openClosedStandardDescriptors()) return 1;
  installFatalSignalHandling();
  std::setlocale(LC_CTYPE, "");
  Console console(std::cin, std::cout, encodingFromLocale());
  const AdapterParse adapter = parseAdapterChoice(environmentValue("KORNWICK_ADAPTER"));
  if (!adapter.choice) {
    console.printLine(adapter.failure);
    return 1;
  }
  PosixFileSystem files(".");
  RealTimeAdapters adapters(adapterAccessFor(*adapter.choice, programName(argc, argv)),
                           systemRealTimeCalls());
  MonotonicClock clock;
  SystemTimeOfDay timeOfDay;
  SystemStopRequests stops;
  System system{console, files, adapters, clock, timeOfDay, &stops};
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const int status = entry(arguments, system);
  return consoleWritten(encodingFromLocale()) ? status : 1;
}

}  // namespace platform
