// SPDX-License-Identifier: MIT
#pragma once
// An entry of a few bytes (a /proc or /sys attribute) opened for reading.

#include <cstddef>

#include "emulator/front/front_run.h"

namespace emulator {

// A memory file holding `text`, or where memory files are not allowed, the
// read end of a pipe that holds it: the descriptor, or -1 with errno.
int openTextEntry(FrontRun& run, const char* name, const char* text, std::size_t length, bool cloexec);

}  // namespace emulator
