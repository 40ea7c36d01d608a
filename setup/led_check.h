// SPDX-License-Identifier: MIT
#pragma once
// The LED check ("/c"): reads kornwick.ini as the programmer does and lights
// the adapter's write LED for 100 000 coarseTicks on the configured port, so
// the user can time it against the ten seconds the settings should give.

#include "platform/system.h"

namespace setup {

// Exit status: 0 when the LED was lit or the user cancelled, 1 when the
// settings file or the port could not be used.
int runLedCheck(platform::System& system);

}  // namespace setup
