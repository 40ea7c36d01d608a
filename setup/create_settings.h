// SPDX-License-Identifier: MIT
#pragma once
// Settings creation: measure the machine, ask for the port, write
// kornwick.ini, never replacing an existing one.

#include <cstdint>
#include <optional>

#include "platform/system.h"

namespace setup {

// Exit status: 0 when the file was written or the user cancelled, 1 when it
// exists already or cannot be created or written.
int createSettings(platform::System& system);

}  // namespace setup
