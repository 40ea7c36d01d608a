// SPDX-License-Identifier: MIT
#pragma once
// The questions that ask before the chip is changed: answered at the
// keyboard, or by --yes as if 1 had been typed; and what a run says when the
// input ends before an answer.

#include <cstdint>
#include <string_view>

#include "platform/console.h"

namespace programmer {

enum class Reply : std::uint8_t { yes, no, noAnswer };

// Prints the prompt and reads the number: 1 is yes, any other no, the end of
// the input no answer. With `answerYes` nothing is read: the prompt is
// followed by "1" and the line end, as the keyboard would echo them.
Reply askConfirmation(platform::Console& console, std::string_view prompt, bool answerYes);

// The line of a run that ends for want of an answer.
void printNoAnswer(platform::Console& console);

}  // namespace programmer
