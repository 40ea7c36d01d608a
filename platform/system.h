// SPDX-License-Identifier: MIT
#pragma once
// What a run of either program reaches of the machine.

#include "platform/adapter_access.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/stop_requests.h"
#include "platform/time_of_day.h"

namespace platform {

struct System {
  Console& console;
  FileSystem& files;
  AdapterAccess& adapters;
  Clock& clock;
  TimeOfDay& timeOfDay;
  // What ends a batch of boards; none: a batch ends only by its own
  // reasons (a failure with --stop-on-failure, a cancelled first board).
  StopRequests* stops = nullptr;
};

}  // namespace platform
