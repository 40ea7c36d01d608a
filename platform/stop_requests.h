// SPDX-License-Identifier: MIT
#pragma once
// What ends a loop that waits for the user's next piece of work (a batch of
// boards): an interrupt (Ctrl-C) while it waits, or the end of standard
// input.

namespace platform {

class StopRequests {
 public:
  virtual ~StopRequests() = default;
  // While waiting, an interrupt is kept for stopRequested() instead of
  // ending the program; outside, it ends the program as always.
  virtual void waiting(bool on) = 0;
  // Whether an interrupt was kept or standard input has ended. Never
  // blocks; what was typed meanwhile is read and dropped.
  virtual bool stopRequested() = 0;
};

// The process's Ctrl-C (platform/fatal_signals.h) and descriptor 0.
class SystemStopRequests final : public StopRequests {
 public:
  void waiting(bool on) override;
  bool stopRequested() override;

 private:
  bool inputEnded_ = false;
};

}  // namespace platform
