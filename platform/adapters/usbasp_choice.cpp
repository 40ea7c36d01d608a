// SPDX-License-Identifier: MIT
#include "platform/adapters/usbasp_choice.h"

#include <array>
#include <cstddef>

#include "platform/printable_text.h"
#include "platform/setting_text.h"

namespace platform {

namespace {

UsbaspParse refused(const std::string& reason) { return {std::nullopt, adapterRefusal(reason)}; }

std::optional<std::uint32_t> parseSckRate(std::string_view text) {
  const std::optional<std::uint32_t> value = decimalValue(text, 7);
  for (const std::uint32_t rate : kUsbaspSckRates) {
    if (value == rate) return value;
  }
  return std::nullopt;
}

}  // namespace

// "usbasp" alone, or "usbasp:" and its options; `rest` follows "usbasp".
UsbaspParse parseUsbaspChoice(std::string_view rest) {
  UsbaspSettings settings;
  if (rest.empty()) return {settings, {}};
  if (rest.front() != ':') {
    return refused("「usbasp" + echoed(rest) + "」は usbasp でも usbasp:オプション でもありません");
  }
  std::string_view items = rest.substr(1);
  while (true) {
    const std::size_t comma = items.find(',');
    const std::string_view item = items.substr(0, comma);
    if (item.empty()) return refused("usbasp のオプションに空の項目があります");
    if (item.starts_with("sck=")) {
      if (settings.sckHertz) return refused("sck が二度指定されています");
      settings.sckHertz = parseSckRate(item.substr(4));
      if (!settings.sckHertz) {
        return refused("sck の値「" + echoed(item.substr(4)) +
                       "」は USBasp の速度ではありません（500, 1000, 2000, 4000, 8000, 16000, "
                       "32000, 93750, 187500, 375000, 750000, 1500000）");
      }
    } else if (item.starts_with("serial=")) {
      if (settings.serial) return refused("serial が二度指定されています");
      if (item.size() == 7) return refused("serial= の後にシリアル番号がありません");
      settings.serial = std::string(item.substr(7));
    } else {
      return refused("「" + echoed(item) + "」は usbasp のオプションではありません（sck=, serial=）");
    }
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }
  return {settings, {}};
}

}  // namespace platform
