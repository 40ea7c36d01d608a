// SPDX-License-Identifier: MIT
#pragma once
// Opening the adapter that the settings' port address and KORNWICK_ADAPTER
// name.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/adapter_link.h"
#include "platform/adapter_pins.h"

namespace platform {

// The outcome of opening an adapter: its pins (an adapter the program
// clocks itself, driven through the bit-bang engine) or its link (an
// adapter that takes whole instructions), or the reason (UTF-8) why it
// cannot be used. An adapter other than the parallel port also gives a line
// (UTF-8) that names it, for the programs to print after the settings.
struct AdapterOpening {
  std::unique_ptr<AdapterPins> pins;
  std::unique_ptr<AdapterLink> link;
  std::string failure;
  std::string description = {};
  // The adapter depends on the data address (a parallel port is found by
  // it); otherwise every address gives the same adapter, held once.
  bool followsAddress = true;

  bool opened() const { return pins != nullptr || link != nullptr; }
};

class AdapterAccess {
 public:
  virtual ~AdapterAccess() = default;
  // Opens the adapter for the data register address of the settings.
  virtual AdapterOpening open(std::uint16_t dataAddress) = 0;
};

}  // namespace platform
