// SPDX-License-Identifier: MIT
#pragma once
// Standard input, output and error that are open before anything else is.

namespace platform {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that
// no file or port opened later takes the place of the console (a banner
// written into the port's descriptor would drive the adapter's lines).
// Returns false when a closed one cannot be filled; the program must then
// open nothing and end.
bool openClosedStandardDescriptors();

}  // namespace platform
