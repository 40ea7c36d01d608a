// SPDX-License-Identifier: MIT
#pragma once
// Text from outside the program (a path, a file's line, the name another
// program gave its GPIO lines) as a message may show it on a terminal:
// control characters (C0, DEL and the C1 range U+0080 to U+009F) and every
// byte that is not part of valid UTF-8 become \xHH, so no such text can
// move the cursor, change colours or retitle another user's terminal.
// Valid UTF-8 (Japanese included) stays as it is. A backslash stays too,
// so escaping twice changes nothing.

#include <string>
#include <string_view>

namespace platform {

std::string printableText(std::string_view text);

}  // namespace platform
