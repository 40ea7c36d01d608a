// SPDX-License-Identifier: MIT
#pragma once
// The setup tool's run: settings creation ("/m") or the LED check ("/c").

#include <span>
#include <string_view>

#include "platform/system.h"

namespace setup {

// Exit status: 0 when the run did what was asked or the user cancelled;
// 1 for the usage text, an argument that is no option, a refusal or a
// failure.
int runQuorvale(std::span<const std::string_view> arguments, platform::System& system);

}  // namespace setup
