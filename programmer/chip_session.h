// SPDX-License-Identifier: MIT
#pragma once
// What an operation works with once the run has set it up: the console it
// talks on, the serial link to the chip, the delays that pace the link, the
// record of what the run did and whether --yes answers the confirmations.

#include "common/delays.h"
#include "platform/console.h"
#include "programmer/run_record.h"
#include "programmer/chip_instructions.h"

namespace programmer {

struct ChipSession {
  platform::Console& console;
  ChipInstructions& link;
  common::Delays& delays;
  RunRecord& record;
  bool answerYes = false;
};

}  // namespace programmer
