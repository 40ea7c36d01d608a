#pragma once
// Writing and verifying the flash and the EEPROM from a HEX file.

#include "programmer/run_state.h"

namespace programmer {

// Load, show the extent, confirm, write every word, then read every word
// back and compare; with /v only the comparison. 0 after the closing line of
// the verify or a cancelled confirmation, 1 after a load failure, an odd
// byte count or a mismatch.
int flashOperation(RunState& run);

// The same for the EEPROM, byte by byte; /g only compares.
int eepromOperation(RunState& run);

}  // namespace programmer
