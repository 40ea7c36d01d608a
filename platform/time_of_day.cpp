// SPDX-License-Identifier: MIT
#include "platform/time_of_day.h"

#include <time.h>

namespace platform {

int SystemTimeOfDay::seconds() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // A leap second reads as 60; the measurement counts seconds 0-59.
  return local.tm_sec > 59 ? 59 : local.tm_sec;
}

}  // namespace platform
