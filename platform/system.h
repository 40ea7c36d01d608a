// SPDX-License-Identifier: MIT
#pragma once
// What a run of either program reaches of the machine.

#include "platform/adapter_access.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/time_of_day.h"

namespace platform {

struct System {
  Console& console;
  FileSystem& files;
  AdapterAccess& adapters;
  Clock& clock;
  TimeOfDay& timeOfDay;
};

}  // namespace platform
