// SPDX-License-Identifier: MIT
#include "platform/adapters/usbtiny_choice.h"

#include <array>
#include <cstddef>

#include "platform/printable_text.h"
#include "platform/setting_text.h"

namespace platform {

namespace {

UsbtinyParse refused(const std::string& reason) { return {std::nullopt, adapterRefusal(reason)}; }

}  // namespace

// "usbtiny" alone, or "usbtiny:" and its options; `rest` follows "usbtiny".
UsbtinyParse parseUsbtinyChoice(std::string_view rest) {
  UsbtinySettings settings;
  if (rest.empty()) return {settings, {}};
  if (rest.front() != ':') {
    return refused("「usbtiny" + echoed(rest) + "」は usbtiny でも usbtiny:オプション でもありません");
  }
  std::string_view items = rest.substr(1);
  while (true) {
    const std::size_t comma = items.find(',');
    const std::string_view item = items.substr(0, comma);
    if (item.empty()) return refused("usbtiny のオプションに空の項目があります");
    if (item.starts_with("sck=")) {
      if (settings.sckMicroseconds) return refused("sck が二度指定されています");
      const std::optional<std::uint32_t> period = decimalValue(item.substr(4), 3);
      if (!period || *period < kUsbtinyShortestSck || *period > kUsbtinyLongestSck) {
        return refused("sck の値「" + echoed(item.substr(4)) +
                       "」は USBtiny の SCK 周期ではありません（1〜250 マイクロ秒）");
      }
      settings.sckMicroseconds = static_cast<std::uint8_t>(*period);
    } else if (item.starts_with("serial=")) {
      if (settings.serial) return refused("serial が二度指定されています");
      if (item.size() == 7) return refused("serial= の後にシリアル番号がありません");
      settings.serial = std::string(item.substr(7));
    } else {
      return refused("「" + echoed(item) + "」は usbtiny のオプションではありません（sck=, serial=）");
    }
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }
  return {settings, {}};
}

}  // namespace platform
