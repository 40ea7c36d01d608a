// SPDX-License-Identifier: MIT
#include "platform/adapters/adapter_choice.h"

#include <array>
#include <cstddef>

#include "platform/printable_text.h"
#include "platform/setting_text.h"

namespace platform {

namespace {

constexpr std::uint32_t kMaxOffset = 65535;

struct NamedLine {
  std::string_view name;
  GpioLine GpioWiring::*member;
};

constexpr std::array<NamedLine, 4> kRequiredLines{{{"mosi", &GpioWiring::mosi},
                                                   {"sck", &GpioWiring::sck},
                                                   {"miso", &GpioWiring::miso},
                                                   {"reset", &GpioWiring::reset}}};
constexpr std::string_view kLedName = "led";

AdapterParse refused(const std::string& reason) {
  return {std::nullopt, "KORNWICK_ADAPTER の値が正しくありません！（" + reason + "）"};
}

std::optional<GpioLine> parseLine(std::string_view text) {
  GpioLine line;
  if (!text.empty() && text.back() == '-') {
    line.inverted = true;
    text.remove_suffix(1);
  }
  const std::optional<std::uint32_t> value = decimalValue(text, 5);
  if (!value || *value > kMaxOffset) return std::nullopt;
  line.offset = *value;
  return line;
}

// One line of a wiring being read, by name, as it was given.
struct GivenLine {
  std::string_view name;
  std::optional<GpioLine> line;
};

AdapterParse parseGpio(std::string_view rest) {
  const std::size_t colon = rest.find(':');
  if (rest.empty() || colon == 0) return refused("gpio: の後に GPIO チップのパスがありません");
  if (colon == std::string_view::npos || colon + 1 == rest.size()) {
    return refused("GPIO チップの後にラインの指定がありません（例 gpio:" + echoed(rest.substr(0, colon)) +
                   ":mosi=10,sck=11,miso=9,reset=25）");
  }
  GpioWiring wiring;
  wiring.chip = std::string(rest.substr(0, colon));
  // The path goes into every later message: none may carry a control character.
  const std::string shown = printableText(wiring.chip);
  if (shown != wiring.chip) return refused("GPIO チップのパス「" + shown + "」に制御文字か UTF-8 でないバイトがあります");

  std::array<GivenLine, kRequiredLines.size() + 1> given{};
  for (std::size_t i = 0; i < kRequiredLines.size(); ++i) given[i].name = kRequiredLines[i].name;
  given.back().name = kLedName;
  std::string_view items = rest.substr(colon + 1);
  while (true) {
    const std::size_t comma = items.find(',');
    const std::string_view item = items.substr(0, comma);
    if (item.empty()) return refused("ラインの指定に空の項目があります");
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return refused("「" + echoed(item) + "」は 名前=番号 の形ではありません");
    }
    const std::string_view name = item.substr(0, equals);
    GivenLine* slot = nullptr;
    for (GivenLine& g : given) {
      if (g.name == name) slot = &g;
    }
    if (slot == nullptr) {
      return refused("「" + echoed(name) +
                     "」はラインの名前ではありません（mosi, sck, miso, reset, led）");
    }
    if (slot->line) return refused(std::string(name) + " が二度指定されています");
    slot->line = parseLine(item.substr(equals + 1));
    if (!slot->line) {
      return refused(std::string(name) + " の番号「" + echoed(item.substr(equals + 1)) +
                     "」が正しくありません（0〜65535、反転なら末尾に -）");
    }
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }

  for (std::size_t i = 0; i < given.size(); ++i) {
    for (std::size_t j = i + 1; j < given.size(); ++j) {
      if (given[i].line && given[j].line && given[i].line->offset == given[j].line->offset) {
        return refused("ライン " + std::to_string(given[i].line->offset) + " が " +
                       std::string(given[i].name) + " と " + std::string(given[j].name) +
                       " に指定されています");
      }
    }
  }
  for (std::size_t i = 0; i < kRequiredLines.size(); ++i) {
    if (!given[i].line) return refused(std::string(given[i].name) + " の指定がありません");
    wiring.*kRequiredLines[i].member = *given[i].line;
  }
  wiring.led = given.back().line;
  return {AdapterChoice{wiring}, {}};
}

void appendLine(std::string& text, std::string_view name, const GpioLine& line) {
  if (!text.empty()) text += ',';
  text += name;
  text += '=';
  text += std::to_string(line.offset);
  if (line.inverted) text += '-';
}

std::optional<std::uint32_t> parseSckRate(std::string_view text) {
  const std::optional<std::uint32_t> value = decimalValue(text, 7);
  for (const std::uint32_t rate : kUsbaspSckRates) {
    if (value == rate) return value;
  }
  return std::nullopt;
}

// "usbasp" alone, or "usbasp:" and its options; `rest` follows "usbasp".
AdapterParse parseUsbasp(std::string_view rest) {
  UsbaspSettings settings;
  if (rest.empty()) return {AdapterChoice{settings}, {}};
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
  return {AdapterChoice{settings}, {}};
}
// "usbtiny" alone, or "usbtiny:" and its options; `rest` follows "usbtiny".
AdapterParse parseUsbtiny(std::string_view rest) {
  UsbtinySettings settings;
  if (rest.empty()) return {AdapterChoice{settings}, {}};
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
  return {AdapterChoice{settings}, {}};
}

AdapterParse arduinoIsp(std::string_view prefix, std::string_view rest) {
  const ArduinoIspParse parsed = parseArduinoIspChoice(prefix, rest);
  if (!parsed.choice) return {std::nullopt, parsed.failure};
  return {AdapterChoice{*parsed.choice}, {}};
}
AdapterParse parseArduinoIsp(std::string_view rest) { return arduinoIsp("arduinoisp:", rest); }
AdapterParse parseStk500v1(std::string_view rest) { return arduinoIsp("stk500v1:", rest); }
AdapterParse parseAvrisp(std::string_view rest) { return arduinoIsp("avrisp:", rest); }

// The kinds after the parallel port: the prefix that names each, whether
// it is taken in any case (as avrdude users write USBasp), the form the
// refusal names with the other spellings (none for another spelling of a
// kind), and the reader of what follows the prefix.
struct AdapterKind {
  std::string_view prefix;
  bool anyCase;
  std::string_view form;
  AdapterParse (*parse)(std::string_view rest);
};

constexpr std::array<AdapterKind, 6> kAdapterKinds{{
    {"gpio:", false, "gpio:チップ:ライン", parseGpio},
    {"arduinoisp:", false, "arduinoisp:ポート（avrisp:, stk500v1: とも）", parseArduinoIsp},
    {"stk500v1:", false, "", parseStk500v1},
    {"avrisp:", false, "", parseAvrisp},
    {"usbasp", true, "usbasp[:オプション]（USBasp など大文字でも）", parseUsbasp},
    {"usbtiny", true, "usbtiny[:オプション]（USBtiny など大文字でも）", parseUsbtiny},
}};

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool namesKind(std::string_view value, const AdapterKind& kind) {
  if (value.size() < kind.prefix.size()) return false;
  for (std::size_t i = 0; i < kind.prefix.size(); ++i) {
    const char c = kind.anyCase ? lowerCase(value[i]) : value[i];
    if (c != kind.prefix[i]) return false;
  }
  return true;
}

}  // namespace

AdapterParse parseAdapterChoice(std::optional<std::string_view> value) {
  if (!value || value->empty() || *value == "parport") return {AdapterChoice{}, {}};
  std::string forms = "parport";
  for (const AdapterKind& kind : kAdapterKinds) {
    if (namesKind(*value, kind)) return kind.parse(value->substr(kind.prefix.size()));
    if (kind.form.empty()) continue;
    forms += " でも ";
    forms += kind.form;
  }
  return refused("「" + echoed(*value) + "」は " + forms + " でもありません");
}

std::unique_ptr<AdapterAccess> adapterAccessFor(const AdapterChoice& choice,
                                                const std::string& consumer) {
  return std::visit([&](const auto& settings) { return makeAdapterAccess(settings, consumer); },
                    choice.settings);
}

std::string formatGpioLines(const GpioWiring& wiring) {
  std::string text;
  for (const NamedLine& named : kRequiredLines) appendLine(text, named.name, wiring.*named.member);
  if (wiring.led) appendLine(text, kLedName, *wiring.led);
  return text;
}

}  // namespace platform
