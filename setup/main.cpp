// SPDX-License-Identifier: MIT
// quorvale: creates the settings file kornwick.ini for this machine and
// checks it by lighting the adapter's LED for ten seconds of its delays.
#include "platform/adapters/this_machine.h"
#include "setup/quorvale.h"

int main(int argc, char** argv) {
  return platform::runOnThisMachine(argc, argv, setup::runQuorvale);
}
