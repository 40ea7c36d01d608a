// SPDX-License-Identifier: MIT
#pragma once
// The chip image mapped by the launcher (the Arduino's sketch runs the chip
// in the launcher's own thread). Another program that cuts the file short
// makes the mapping's pages fault with SIGBUS: while guarded, that ends the
// launcher with one line naming the image and a chip image's size, status
// 2, instead of a bus error. A later launcher removes the run's folder, as
// it does for a launcher that was killed.

#include <cstddef>
#include <string>

namespace emulator::launcher {

// The message for the image at `path` (as a message shows it), mapped at
// `map` for `size` bytes. One mapping at a time.
void guardImageMapping(const void* map, std::size_t size, const std::string& path);
void unguardImageMapping();

// The line for an image that is no longer whole: its path and the size a
// chip image has.
std::string cutShortMessage(const std::string& path);

}  // namespace emulator::launcher
