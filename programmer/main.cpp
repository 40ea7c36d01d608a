// SPDX-License-Identifier: MIT
// kornwick: writes, verifies, erases, locks and identifies AT90S1200 and
// AT90S2313 chips through a parallel-port adapter.
#include "platform/adapters/this_machine.h"
#include "programmer/kornwick.h"

int main(int argc, char** argv) {
  return platform::runOnThisMachine(argc, argv, programmer::runKornwick);
}
