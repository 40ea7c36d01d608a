// SPDX-License-Identifier: MIT
// Fuzzes the console's number reader with arbitrary keyboard input: every
// question consumes input until the input ends; each answer takes at least
// one character that is not white space.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/console.h"
#include "tests/fuzz/require.h"

using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string typed(reinterpret_cast<const char*>(data), size);
  std::istringstream keyboard(typed);
  std::ostringstream screen;
  platform::Console console(keyboard, screen, platform::Encoding::utf8);

  std::size_t visible = 0;
  for (const char c : typed) visible += std::isspace(static_cast<unsigned char>(c)) ? 0U : 1U;

  std::size_t answers = 0;
  while (true) {
    static_cast<void>(console.askNumber("? "));
    if (console.inputEnded()) break;
    ++answers;
    require(answers <= visible);
  }
  // Once ended, the reader answers 0 and stays ended.
  require(console.askNumber("? ") == 0 && console.inputEnded());
  require(screen.str().size() == 2 * (answers + 2));
  return 0;
}
