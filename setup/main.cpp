// quorvale: creates the settings file kornwick.ini for this machine and
// checks it by lighting the adapter's LED for a calibrated ten seconds.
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
#include "setup/quorvale.h"

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  platform::Console console(std::cin, std::cout, platform::encodingFromLocale());
  platform::PosixFileSystem files(".");
  platform::PpdevPortAccess ports;
  platform::MonotonicClock clock;
  platform::SystemTimeOfDay timeOfDay;
  platform::System system{console, files, ports, clock, timeOfDay};
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return setup::runQuorvale(arguments, system);
}
