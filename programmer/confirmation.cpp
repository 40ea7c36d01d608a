// SPDX-License-Identifier: MIT
#include "programmer/confirmation.h"

namespace programmer {

Reply askConfirmation(platform::Console& console, std::string_view prompt, bool answerYes) {
  if (answerYes) {
    console.print(prompt);
    console.print("1\n");
    return Reply::yes;
  }
  const std::int16_t reply = console.askNumber(prompt);
  if (reply == 1) return Reply::yes;
  return console.inputEnded() ? Reply::noAnswer : Reply::no;
}

void printNoAnswer(platform::Console& console) {
  console.printLine("入力が有りません。中止します ！");
}

}  // namespace programmer
