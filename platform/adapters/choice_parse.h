// SPDX-License-Identifier: MIT
#pragma once
// What a reader of one KORNWICK_ADAPTER kind gives: its settings, or the one
// line (UTF-8) that says why not, in the form of every refusal of the value.

#include <optional>
#include <string>

namespace platform {

template <typename Settings>
struct ChoiceParse {
  std::optional<Settings> choice;
  std::string failure;
};

inline std::string adapterRefusal(const std::string& reason) {
  return "KORNWICK_ADAPTER の値が正しくありません！（" + reason + "）";
}

}  // namespace platform
