// SPDX-License-Identifier: MIT
#pragma once
// The seconds field of the local time of day.

namespace platform {

class TimeOfDay {
 public:
  virtual ~TimeOfDay() = default;
  // 0 to 59.
  virtual int seconds() = 0;
};

class SystemTimeOfDay final : public TimeOfDay {
 public:
  int seconds() override;
};

}  // namespace platform
