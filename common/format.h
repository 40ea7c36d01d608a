// SPDX-License-Identifier: MIT
#pragma once
// printf-style formatting into a string, for the console's numeric fields.

#include <string>

namespace common {

[[gnu::format(printf, 1, 2)]] std::string formatText(const char* format, ...);

}  // namespace common
