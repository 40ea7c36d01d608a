#pragma once
// The operations a run dispatches to. Each returns 0 after a normal or
// cancelled end and 1 after a failure.

#include "programmer/run_state.h"

namespace programmer {

int flashOperation(RunState& run);
int eepromOperation(RunState& run);
int eraseOperation(RunState& run);
int lockBitsOperation(RunState& run);
int signatureOperation(RunState& run);

}  // namespace programmer
