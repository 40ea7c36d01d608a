// SPDX-License-Identifier: MIT
#include "platform/setting_text.h"

namespace platform {

std::optional<std::uint32_t> decimalValue(std::string_view text, std::size_t mostDigits) {
  if (text.empty() || text.size() > mostDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::string echoed(std::string_view text) {
  constexpr std::size_t kMaxEchoed = 32;
  std::string shown;
  for (const char c : text.substr(0, kMaxEchoed)) shown += (c >= 0x20 && c <= 0x7E) ? c : '?';
  if (text.size() > kMaxEchoed) shown += "...";
  return shown;
}

}  // namespace platform
