// SPDX-License-Identifier: MIT
#pragma once
// The programmer's title and credit lines.

#include "platform/console.h"

namespace programmer {

// Title line, credit line and an empty line.
void printBanner(platform::Console& console);
// The usage text, banner included.
void printUsage(platform::Console& console);

}  // namespace programmer
