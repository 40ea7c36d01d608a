// The operations until the serial link and the loader exist: they do nothing.
#include "programmer/operations.h"

namespace programmer {

int flashOperation(RunState&) { return 0; }
int eepromOperation(RunState&) { return 0; }
int eraseOperation(RunState&) { return 0; }
int lockBitsOperation(RunState&) { return 0; }
int signatureOperation(RunState&) { return 0; }

}  // namespace programmer
