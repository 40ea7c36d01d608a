#include "platform/this_machine.h"

#include <clocale>
#include <iostream>
#include <vector>

#include "platform/fatal_signals.h"
#include "platform/ppdev_port.h"
#include "platform/standard_descriptors.h"

namespace platform {

int runOnThisMachine(int argc, char** argv, ProgramEntry entry) {
  // Nothing may be opened before the console's descriptors are.
  if (!openClosedStandardDescriptors()) return 1;
  installFatalSignalHandling();
  std::setlocale(LC_CTYPE, "");
  Console console(std::cin, std::cout, encodingFromLocale());
  PosixFileSystem files(".");
  PpdevPortAccess ports;
  MonotonicClock clock;
  SystemTimeOfDay timeOfDay;
  System system{console, files, ports, clock, timeOfDay};
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return entry(arguments, system);
}

}  // namespace platform
