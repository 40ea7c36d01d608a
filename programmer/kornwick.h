// SPDX-License-Identifier: MIT
#pragma once
// The programmer's run: command line, files, banner, settings, one operation.

#include <span>
#include <string_view>

#include "platform/system.h"

namespace programmer {

// Exit status: 0 when the run did what was asked or the user cancelled with
// a typed answer; 1 when it was refused, a file or the port could not be
// used, the operation failed, or the input ended before an answer. With
// --result the outcome is also written as JSON, however the run ends.
int runKornwick(std::span<const std::string_view> arguments, platform::System& system);

}  // namespace programmer
