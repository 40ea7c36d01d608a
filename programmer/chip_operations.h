// SPDX-License-Identifier: MIT
#pragma once
// The operations that need no input file: chip erase, lock bits, signature.

#include "programmer/chip_session.h"

namespace programmer {

// Confirm, then erase the flash, the EEPROM and the lock bits. Returns 0.
int eraseOperation(ChipSession session);

// The lock dialogue, then the lock byte of the chosen mode. Returns 0.
int lockBitsOperation(ChipSession session);

// Reads and shows the three signature bytes. Returns 0.
int signatureOperation(ChipSession session);

}  // namespace programmer
