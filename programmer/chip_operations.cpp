// SPDX-License-Identifier: MIT
#include "programmer/chip_operations.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "common/format.h"

namespace programmer {

namespace {

struct LockMode {
  std::string_view message;
  std::uint8_t lockByte;
};

constexpr std::array<LockMode, 3> kLockModes{{
    {"\n書き込みと読み出し共に可能に設定します ！", kLockNone},
    {"\n書き込みを禁止、読み出しを可能に設定します ！", kLockWrite},
    {"\n書き込みと読み出し共に禁止に設定します ！", kLockWriteAndRead},
}};

enum class LockChoice : std::uint8_t { write, leave };

// Asks until the user confirms a mode (1) or leaves (9, or the end of the
// input, which must not loop for ever); `lockByte` holds the mode chosen last.
LockChoice lockDialogue(platform::Console& console, std::uint8_t& lockByte) {
  for (;;) {
    console.printLine("\n＊＊　ロックビット設定　＊＊\n");
    const std::int16_t mode = console.askNumber(
        "（ 書込み,読出し可能 = 0,  書込み禁止 = 1, 書込み,読出し禁止  = 2 ) -- ");
    if (console.inputEnded()) return LockChoice::leave;
    if (mode < 0 || mode >= static_cast<std::int16_t>(kLockModes.size())) continue;
    const LockMode& chosen = kLockModes[static_cast<std::size_t>(mode)];
    console.printLine(chosen.message);
    lockByte = chosen.lockByte;

    const std::int16_t reply = console.askNumber("\nＯＫならば １，再設定は ０, 中止は ９ ---- ");
    console.print("\n");
    if (reply == 1) return LockChoice::write;
    if (reply == 9 || console.inputEnded()) return LockChoice::leave;
  }
}

}  // namespace

int eraseOperation(ChipSession session) {
  session.console.printLine("チップのイレースを実行します ！");
  const std::int16_t reply = session.console.askNumber("ＯＫは １，中止は ０ ---- ");
  session.console.print("\n");
  if (reply == 1) {
    session.link.enterProgramming();
    session.link.chipErase();
  }
  return 0;
}

int lockBitsOperation(ChipSession session) {
  std::uint8_t lockByte = kLockNone;
  if (lockDialogue(session.console, lockByte) == LockChoice::leave) return 0;
  session.link.enterProgramming();
  session.link.writeLockBits(lockByte);
  session.console.printLine("ロックビットの書き込み終了");
  return 0;
}

int signatureOperation(ChipSession session) {
  session.console.printLine("シグネチャコード読み出し");
  session.link.enterProgramming();
  for (std::uint8_t index = 0; index < 3; ++index) {
    const std::uint8_t value = session.link.readSignature(index);
    session.console.print(common::formatText("%1d=[%02xH] ", index, value));
    session.delays.stepDelay();
  }
  session.console.print("\n");
  return 0;
}

}  // namespace programmer
