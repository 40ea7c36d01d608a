#pragma once
// The records of one programmer run, created when the run starts.

#include "common/delays.h"
#include "common/port_output.h"
#include "common/settings.h"
#include "common/text_input.h"
#include "platform/system.h"
#include "programmer/memory_image.h"
#include "programmer/run_options.h"

namespace programmer {

struct RunState {
  explicit RunState(platform::System& machine)
      : system(machine),
        console(machine.console),
        input(machine.console),
        delays(timing, machine.clock),
        output(port, delays) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  platform::System& system;
  platform::Console& console;
  RunOptions options;
  FileName fileName;
  common::TextInput input;
  common::TimingCounts timing;
  common::PortConfig port;
  common::Delays delays;
  common::PortOutput output;
  common::TextFile hexFile;
  common::TextFile settingsFile;
  MemoryImage image;
};

}  // namespace programmer
