// SPDX-License-Identifier: MIT
#include "programmer/command_line.h"

#include <cstddef>

#include "programmer/operation_table.h"

namespace programmer {

namespace {

constexpr std::size_t kFileNamePositions = 13;
constexpr std::size_t kLongestBaseName = 8;

char lowerCaseAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void addOperation(std::uint8_t& flag, RunOptions& options) {
  flag = 1;
  options.operationCount = static_cast<std::uint8_t>(options.operationCount + 1);
}

// Each argument as the run receives it: its first 19 characters and a NUL.
struct WorkingCopy {
  std::array<char, 20> chars{};
};

}  // namespace

std::string_view FileName::text() const {
  std::size_t length = 0;
  while (length < chars.size() && chars[length] != '\0') ++length;
  return {chars.data(), length};
}

namespace {

WorkingCopy makeWorkingCopy(std::string_view argument) {
  WorkingCopy copy;
  for (std::size_t i = 0; i + 1 < copy.chars.size() && i < argument.size(); ++i) {
    if (argument[i] == '\0') break;
    copy.chars[i] = argument[i];
  }
  return copy;
}

void applyOption(const WorkingCopy& argument, RunOptions& options) {
  const char letter = lowerCaseAscii(argument.chars[1]);
  for (const Operation& operation : operations()) {
    if (operation.flag != nullptr && operation.letter == letter) {
      addOperation(options.*operation.flag, options);
      return;
    }
  }
  switch (letter) {
    case 't': options.ignoreMismatch = 1; break;
    case '1': options.smallDevice = 1; break;
    default: options.operationCount = 2; break;
  }
}

void applyFileName(const WorkingCopy& argument, FileName& fileName, RunOptions& options,
                   platform::Console& console) {
  static constexpr char kSuffix[] = {'.', 'h', 'e', 'x'};
  bool ended = false;
  bool dotSeen = false;
  std::size_t suffixWritten = 0;
  for (std::size_t p = 0; p < kFileNamePositions; ++p) {
    char current = '\0';
    if (!ended) {
      current = argument.chars[p];
      fileName.chars[p] = current;
    }
    if (current == '\0') ended = true;
    if (current == '.') dotSeen = true;
    if (ended && !dotSeen) {
      fileName.chars[p] = suffixWritten < sizeof kSuffix ? kSuffix[suffixWritten] : '\0';
      ++suffixWritten;
    }
    if (p == kLongestBaseName && !ended && !dotSeen) {
      console.printLine("ファイル名に誤りが有ります！");
      options.operationCount = 2;
      return;
    }
  }
}

}  // namespace

void readArguments(std::span<const std::string_view> arguments, RunOptions& options,
                   FileName& fileName, platform::Console& console) {
  for (const std::string_view argument : arguments) {
    const WorkingCopy copy = makeWorkingCopy(argument);
    if (copy.chars[0] == '/') {
      applyOption(copy, options);
    } else {
      applyFileName(copy, fileName, options, console);
    }
  }
}

}  // namespace programmer
