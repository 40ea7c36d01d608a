// SPDX-License-Identifier: MIT
#include "programmer/long_options.h"

#include <array>

namespace programmer {

namespace {

// One long option: its name without "--", whether it takes a value, its
// usage line and how it sets the record. `set` returns false when the
// value cannot be used.
struct LongOption {
  std::string_view name;
  bool takesValue;
  std::string_view usageLine;
  bool (*set)(LongOptions& options, std::string_view value);
};

constexpr std::array kLongOptions{
    LongOption{"help", false, "  --help       この説明を表示します",
               [](LongOptions& o, std::string_view) { return o.help = true; }},
    LongOption{"version", false, "  --version    バージョンを表示します",
               [](LongOptions& o, std::string_view) { return o.version = true; }},
    LongOption{"read", false, "  --read       チップの内容を filename に読み出します (/d EEPROM, /1)",
               [](LongOptions& o, std::string_view) { return o.read = true; }},
    LongOption{"overwrite", false, "  --overwrite  --read で既に有るファイルを置き換えます",
               [](LongOptions& o, std::string_view) { return o.overwrite = true; }},
    LongOption{"yes", false, "  --yes        確認に １ と答えます",
               [](LongOptions& o, std::string_view) { return o.yes = true; }},
    LongOption{"result", true, "  --result=F   実行結果を JSON でファイル F に書き出します",
               [](LongOptions& o, std::string_view value) {
                 o.result = value;
                 return !value.empty();
               }},
};

const LongOption* findOption(std::string_view name) {
  for (const LongOption& option : kLongOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Whether `result` is the name a file argument stands for: the argument, or
// the argument with ".hex" when it has no ".".
bool namesTheRunsFile(std::string_view result, std::span<const std::string_view> specified) {
  if (result.empty()) return false;
  for (const std::string_view argument : specified) {
    if (argument.starts_with('/')) continue;
    if (result == argument) return true;
    if (argument.find('.') == std::string_view::npos && result == std::string(argument) + ".hex") {
      return true;
    }
  }
  return false;
}

}  // namespace

TakenArguments takeLongOptions(std::span<const std::string_view> arguments) {
  TakenArguments taken;
  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::string_view argument = arguments[next];
    if (argument == "--") {
      ++next;
      break;
    }
    if (!argument.starts_with("--")) break;
    const std::string_view body = argument.substr(2);
    const std::size_t equals = body.find('=');
    const LongOption* option = findOption(body.substr(0, equals));
    if (option == nullptr) break;  // not one of ours: it keeps its specified meaning
    ++next;
    std::string_view value;
    if (option->takesValue) {
      if (equals != std::string_view::npos) {
        value = body.substr(equals + 1);
      } else if (next < arguments.size()) {
        value = arguments[next++];
      } else {
        taken.refusal = "--" + std::string(option->name) + " に値がありません！";
        return taken;
      }
    } else if (equals != std::string_view::npos) {
      taken.refusal = "--" + std::string(option->name) + " は値を取りません！";
      return taken;
    }
    if (!option->set(taken.options, value)) {
      taken.refusal = "--" + std::string(option->name) + " の値に誤りが有ります！";
      return taken;
    }
  }
  if (taken.options.overwrite && !taken.options.read) {
    taken.refusal = "--overwrite は --read と共に使います！";
    return taken;
  }
  taken.specified.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  if (namesTheRunsFile(taken.options.result, taken.specified)) {
    // The result would take the place of the HEX file the run reads or writes.
    taken.refusal = "--result に入力・出力ファイルと同じ名前は使えません！";
  }
  return taken;
}

void printLongOptionsUsage(platform::Console& console) {
  console.printLine("C:>kornwick [--ｵﾌﾟｼｮﾝ]  [ｵﾌﾟｼｮﾝ]  [filename]");
  for (const LongOption& option : kLongOptions) console.printLine(option.usageLine);
  console.printLine("--------------------------------------------------");
}

void printVersion(platform::Console& console) {
  console.printLine("kornwick " KORNWICK_VERSION);
}

}  // namespace programmer
