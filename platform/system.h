// SPDX-License-Identifier: MIT
#pragma once
// What a run of either program reaches of the machine.

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/io_port.h"
#include "platform/time_of_day.h"

namespace platform {

struct System {
  Console& console;
  FileSystem& files;
  PortAccess& ports;
  Clock& clock;
  TimeOfDay& timeOfDay;
};

}  // namespace platform
