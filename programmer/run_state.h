// SPDX-License-Identifier: MIT
#pragma once
// The records of one programmer run, created when the run starts.

#include "common/settings.h"
#include "common/text_input.h"
#include <memory>

#include "platform/console.h"
#include "platform/files.h"
#include "programmer/long_options.h"
#include "programmer/memory_image.h"
#include "programmer/run_options.h"

namespace programmer {

// What the command line, the files and the settings fill in. No member
// refers to another, so their order is free; the delays and the port output
// that refer to `timing` and `port` are built by the run after this record.
struct RunState {
  explicit RunState(platform::Console& console) : input(console) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  RunOptions options;
  LongOptions longOptions;
  FileName fileName;
  common::TextInput input;
  common::TextFile hexFile;
  common::TextFile settingsFile;
  common::TimingCounts timing;
  common::PortConfig port;
  MemoryImage image;
  std::unique_ptr<platform::NewFile> outputFile;  // --read's file, until it is put in place
};

}  // namespace programmer
