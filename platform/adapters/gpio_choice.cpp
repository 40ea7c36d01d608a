// SPDX-License-Identifier: MIT
#include "platform/adapters/gpio_choice.h"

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

GpioParse refused(const std::string& reason) { return {std::nullopt, adapterRefusal(reason)}; }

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

void appendLine(std::string& text, std::string_view name, const GpioLine& line) {
  if (!text.empty()) text += ',';
  text += name;
  text += '=';
  text += std::to_string(line.offset);
  if (line.inverted) text += '-';
}

}  // namespace

GpioParse parseGpioChoice(std::string_view rest) {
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
  return {wiring, {}};
}

std::string formatGpioLines(const GpioWiring& wiring) {
  std::string text;
  for (const NamedLine& named : kRequiredLines) appendLine(text, named.name, wiring.*named.member);
  if (wiring.led) appendLine(text, kLedName, *wiring.led);
  return text;
}

}  // namespace platform
