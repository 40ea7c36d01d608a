// SPDX-License-Identifier: MIT
#pragma once
// The settings file kornwick.ini as tests write it: the timer value and the
// port address, each with a short comment, in CR LF lines. Free of any test
// framework, so the fuzz targets use it too.

#include <string>

#include "common/format.h"

namespace testsupport {

inline std::string settingsText(unsigned timer, unsigned port = 0x0378) {
  return common::formatText("%u\t\t; t\r\n%04X\t\t; p\r\n", timer, port);
}

}  // namespace testsupport
