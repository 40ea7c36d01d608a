// kornwick: writes, verifies, erases, locks and identifies AT90S1200 and
// AT90S2313 chips through a parallel-port adapter.
#include <clocale>
#include <iostream>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/ppdev_port.h"
#include "platform/system.h"
#include "platform/time_of_day.h"
#include "programmer/kornwick.h"

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  platform::Console console(std::cin, std::cout, platform::encodingFromLocale());
  platform::PosixFileSystem files(".");
  platform::PpdevPortAccess ports;
  platform::MonotonicClock clock;
  platform::SystemTimeOfDay timeOfDay;
  platform::System system{console, files, ports, clock, timeOfDay};
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return programmer::runKornwick(arguments, system);
}
