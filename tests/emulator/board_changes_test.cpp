// SPDX-License-Identifier: MIT
// A batch of boards on the emulated adapter: a board that was worked on is
// taken away once RESET has stayed released long enough, the adapter stays
// empty for the gap (MISO high, no signature), then the next board is on,
// fresh; signature reads alone and short releases keep a board in place.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/chip/report.h"
#include "tests/emulator/bitbang.h"

namespace {

using emutest::BitBang;
using emutest::kMs;

constexpr std::uint64_t kTakeAway = emulator::kTakeAwayNanoseconds;
constexpr std::uint64_t kGap = emulator::kBoardGapNanoseconds;

std::vector<emulator::ChipMemory> boards(std::size_t n) {
  return std::vector<emulator::ChipMemory>(n, emulator::erasedMemory());
}

// Enters programming and reads the first signature byte; 0xFF without a chip.
std::uint8_t look(BitBang& bb) {
  bb.enterProgramming();
  bb.enable();
  const std::uint8_t first = bb.signature(0);
  bb.set(0x00);  // RESET released
  return first;
}

TEST(BoardChanges, AWorkedBoardGoesAfterItsReleaseAndTheNextComesAfterTheGap) {
  emulator::Target target;
  target.setBoards(boards(3));
  BitBang bb(target);
  bb.enterProgramming();
  bb.enable();
  bb.writeEeprom(5, 0x42);
  // A short release inside a run keeps the board.
  bb.resetPulse();
  bb.enable();
  EXPECT_EQ(bb.readEeprom(5), 0x42);
  bb.set(0x00);
  bb.wait(kTakeAway - 2 * kMs);  // look() holds RESET 1 ms later
  EXPECT_EQ(look(bb), 0x1E);
  EXPECT_TRUE(target.boardOn());

  // The EEPROM read was work too: a full release takes the board away.
  bb.wait(kTakeAway);
  EXPECT_EQ(look(bb), 0xFF);
  EXPECT_FALSE(target.boardOn());
  EXPECT_TRUE(bb.miso());  // floats high
  EXPECT_EQ(target.currentBoard(), 0U);

  bb.wait(kGap);
  EXPECT_EQ(look(bb), 0x1E);
  EXPECT_TRUE(target.boardOn());
  EXPECT_EQ(target.currentBoard(), 1U);
  // The first board keeps what was written; the new one is the next image.
  EXPECT_EQ(target.boards()[0].eeprom[5], 0x42);
  EXPECT_EQ(target.memory().eeprom[5], 0xFF);
  EXPECT_EQ(target.report().breachCount, 0U) << emulator::formatReport(target.report());
}

TEST(BoardChanges, SignatureReadsAloneKeepABoardAndTheLastOneLeavesTheAdapterEmpty) {
  emulator::Target target;
  target.setBoards(boards(2));
  BitBang bb(target);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(look(bb), 0x1E);
    bb.wait(2 * kTakeAway);
  }
  EXPECT_EQ(target.currentBoard(), 0U);

  // The first board is written, then goes; the second comes and goes too.
  for (std::size_t board = 0; board < 2; ++board) {
    bb.enterProgramming();
    bb.enable();
    bb.writeFlash(0, static_cast<std::uint8_t>(board));
    bb.set(0x00);
    bb.wait(kTakeAway);
    EXPECT_EQ(look(bb), 0xFF);
    bb.wait(kGap);
    look(bb);
  }
  bb.wait(10 * kGap);
  EXPECT_EQ(look(bb), 0xFF);
  EXPECT_EQ(target.boards()[0].flash[0], 0x00);
  EXPECT_EQ(target.boards()[1].flash[0], 0x01);
  const emulator::Report report = target.report();
  EXPECT_EQ(report.boards, 2U);
  EXPECT_EQ(report.boardsTakenAway, 2U);
  const std::string text = emulator::formatReport(report);
  EXPECT_NE(text.find("boards: 2\nboards-taken-away: 2\n"), std::string::npos) << text;
}

TEST(BoardChanges, ABoardIsPutOnOnlyWhileResetIsReleased) {
  emulator::Target target;
  target.setBoards(boards(2));
  BitBang bb(target);
  bb.enterProgramming();
  bb.enable();
  bb.writeEeprom(0, 1);
  bb.set(0x00);
  bb.wait(kTakeAway);
  bb.resetLow();  // the board is taken away at this change
  EXPECT_FALSE(target.boardOn());
  // RESET held through the gap: no board appears under it.
  bb.wait(2 * kGap);
  bb.setBit(0x02, true);
  EXPECT_FALSE(target.boardOn());
  bb.set(0x00);
  // Put on at the next change, with RESET released, so the enable after
  // RESET low keeps its 20 ms.
  EXPECT_EQ(look(bb), 0x1E);
  EXPECT_EQ(target.report().breachCount, 0U) << emulator::formatReport(target.report());
}

TEST(BoardChanges, WithoutABatchTheChipStays) {
  emulator::Target target;
  BitBang bb(target);
  bb.enterProgramming();
  bb.enable();
  bb.writeEeprom(0, 1);
  bb.set(0x00);
  bb.wait(10 * kGap);
  EXPECT_EQ(look(bb), 0x1E);
  EXPECT_EQ(emulator::formatReport(target.report()).find("boards"), std::string::npos);
}

}  // namespace
