// SPDX-License-Identifier: MIT
#include "common/port_output.h"

#include "common/format.h"

namespace common {

void printPortFailure(platform::Console& console, std::uint16_t dataPort,
                      const std::string& reason) {
  console.printLine(common::formatText("パラレルポート [ %04xH ] が使用できません！（%s）",
                                       dataPort, reason.c_str()));
}

void PortOutput::releaseChip() {
  portImage = platform::kAdapterWiring.idle;
  writePort();
  delays_.settleDelay();
}

}  // namespace common
