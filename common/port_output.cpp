#include "common/port_output.h"

namespace common {

void PortOutput::releaseChip() {
  portImage = kIdlePattern;
  writePort();
  delays_.settleDelay();
}

}  // namespace common
