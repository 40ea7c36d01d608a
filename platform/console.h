// SPDX-License-Identifier: MIT
#pragma once
// The console: the system's texts in the locale's encoding, the user's bytes
// unchanged, and decimal numbers read from the keyboard.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Encoding : std::uint8_t { utf8, shiftJis };

// Shift_JIS when the character set of LC_CTYPE (as set from the environment)
// is SHIFT_JIS, SJIS, CP932 or WINDOWS-31J; UTF-8 otherwise.
Encoding encodingFromLocale();
// The same decision for a character set name, as nl_langinfo(CODESET) gives it.
Encoding encodingForCharset(std::string_view charset);

// UTF-8 text converted to code page 932 bytes. Characters without a CP932 form
// become "?".
std::string toCp932(std::string_view utf8);

class Console {
 public:
  Console(std::istream& in, std::ostream& out, Encoding encoding);

  // A text of the system (UTF-8 in the source), converted for the console.
  void print(std::string_view utf8);
  // The text followed by a line feed.
  void printLine(std::string_view utf8);
  // Bytes from the user (a file name), printed unchanged.
  void printBytes(std::string_view bytes);

  // Prints the prompt unchanged (no line end) and reads one decimal integer,
  // skipping white space before it; what follows the number stays for the
  // next question, so replies typed ahead on one line answer in turn. A reply
  // that is not a number counts as 0 and the rest of its line is consumed.
  // At the end of input it returns 0 and inputEnded() becomes true.
  std::int16_t askNumber(std::string_view promptUtf8);
  bool inputEnded() const { return inputEnded_; }

  // For a dialogue repeated without asking (the same operation on the
  // next board): from keepReplies() on, every reply read is kept; from
  // replayReplies() on, each question is answered by the kept replies in
  // turn, from the first, shown after its prompt, without reading (0 once
  // they run out). Each replayReplies() starts again from the first.
  void keepReplies();
  void replayReplies();

 private:
  std::int16_t readNumber();

  std::vector<std::int16_t> kept_;
  bool keeping_ = false;
  bool replaying_ = false;
  std::size_t nextKept_ = 0;
  std::istream& in_;
  std::ostream& out_;
  Encoding encoding_;
  bool inputEnded_ = false;
};

}  // namespace platform
