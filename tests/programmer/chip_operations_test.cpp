// SPDX-License-Identifier: MIT
// Chip erase, lock bits and signature, whole runs against the emulated chip
// in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programmer/kornwick_run.h"

namespace {

using emulator::ChipType;
using programmertest::decodeWrites;
using programmertest::KornwickRun;
using programmertest::tokens;

std::vector<std::string> sent(const KornwickRun& r) {
  return decodeWrites(r.machine.recorder.writtenValues());
}

// A chip holding data and locked in mode 3.
void fillAndLock(emulator::ChipMemory& memory) {
  memory.flash.fill(0x12);
  memory.eeprom.fill(0x34);
  memory.lockMode = 3;
}

const std::string kEraseDialogue = "チップのイレースを実行します ！\nＯＫは １，中止は ０ ---- \n";

TEST(EraseOperation, ErasesFlashEepromAndLockBitsAfterTheReplyOne) {
  KornwickRun r("1\n");
  fillAndLock(r.target.memory());
  EXPECT_EQ(r.run({"/e"}), 0);
  EXPECT_EQ(r.screen(), kEraseDialogue);
  EXPECT_EQ(sent(r), tokens("idle power AC 53 00 00 AC 80 00 00 idle idle"));
  emulator::ChipMemory erased;
  erased.flash.fill(0xFF);
  erased.eeprom.fill(0xFF);
  erased.lockMode = 1;
  EXPECT_EQ(r.target.memory().flash, erased.flash);
  EXPECT_EQ(r.target.memory().eeprom, erased.eeprom);
  EXPECT_EQ(r.target.memory().lockMode, 1);
  EXPECT_EQ(r.target.report().chipErases, 1U);
  r.expectNoBreaches();
}

const std::string kNoAnswer = "入力が有りません。中止します ！\n";

TEST(EraseOperation, AnyOtherReplySendsNothing) {
  // A typed reply cancels (status 0); an input that ends before one fails.
  for (const char* keyboard : {"0\n", "2\n", "-1\n", "erase\n", ""}) {
    SCOPED_TRACE(keyboard);
    KornwickRun r(keyboard);
    fillAndLock(r.target.memory());
    const emulator::ChipMemory before = r.target.memory();
    const bool ended = std::string(keyboard).empty();
    EXPECT_EQ(r.run({"/e"}), ended ? 1 : 0);
    EXPECT_EQ(r.screen(), kEraseDialogue + (ended ? kNoAnswer : ""));
    EXPECT_EQ(sent(r), tokens("idle idle idle"));
    EXPECT_EQ(r.target.memory().flash, before.flash);
    EXPECT_EQ(r.target.memory().lockMode, 3);
  }
}

const std::string kLockQuestion =
    "\n＊＊　ロックビット設定　＊＊\n\n"
    "（ 書込み,読出し可能 = 0,  書込み禁止 = 1, 書込み,読出し禁止  = 2 ) -- ";
const std::string kLockConfirm = "\nＯＫならば １，再設定は ０, 中止は ９ ---- \n";
const std::string kMode0 = "\n書き込みと読み出し共に可能に設定します ！\n";
const std::string kMode1 = "\n書き込みを禁止、読み出しを可能に設定します ！\n";
const std::string kMode2 = "\n書き込みと読み出し共に禁止に設定します ！\n";
const std::string kLockDone = "ロックビットの書き込み終了\n";

struct LockCase {
  const char* name;
  std::string keyboard;
  std::string dialogue;
  const char* lockByte;  // sent in the lock instruction, nullptr for none
  std::uint8_t lockModeAfter;
  int status = 0;
};

class LockBitsOperation : public testing::TestWithParam<LockCase> {};

TEST_P(LockBitsOperation, SendsTheLockByteOfTheModeChosenLast) {
  const LockCase& c = GetParam();
  KornwickRun r(c.keyboard);
  EXPECT_EQ(r.run({"/l"}), c.status);
  EXPECT_EQ(r.screen(), c.dialogue);
  if (c.lockByte != nullptr) {
    EXPECT_EQ(sent(r), tokens("idle power AC 53 00 00 AC " + std::string(c.lockByte) +
                              " 00 00 idle idle"));
  } else {
    EXPECT_EQ(sent(r), tokens("idle idle idle"));
  }
  EXPECT_EQ(r.target.memory().lockMode, c.lockModeAfter);
  r.expectNoBreaches();
}

INSTANTIATE_TEST_SUITE_P(
    Dialogues, LockBitsOperation,
    testing::Values(
        LockCase{"ModeZero", "0\n1\n", kLockQuestion + kMode0 + kLockConfirm + kLockDone, "FF", 1},
        LockCase{"ModeOne", "1\n1\n", kLockQuestion + kMode1 + kLockConfirm + kLockDone, "FD", 2},
        LockCase{"ModeTwo", "2\n1\n", kLockQuestion + kMode2 + kLockConfirm + kLockDone, "F9", 3},
        LockCase{"ResetThenModeTwo", "1\n0\n2\n1\n",
                 kLockQuestion + kMode1 + kLockConfirm + kLockQuestion + kMode2 + kLockConfirm +
                     kLockDone,
                 "F9", 3},
        LockCase{"OtherRepliesAskAgainWithoutAMessage", "3\n-1\n9\n1\n1\n",
                 kLockQuestion + kLockQuestion + kLockQuestion + kLockQuestion + kMode1 +
                     kLockConfirm + kLockDone,
                 "FD", 2},
        LockCase{"NotANumberChoosesModeZero", "no\n1\n",
                 kLockQuestion + kMode0 + kLockConfirm + kLockDone, "FF", 1},
        LockCase{"NotANumberAtTheConfirmationAsksAgain", "2\nok\n1\n1\n",
                 kLockQuestion + kMode2 + kLockConfirm + kLockQuestion + kMode1 + kLockConfirm +
                     kLockDone,
                 "FD", 2},
        LockCase{"NineLeaves", "2\n9\n", kLockQuestion + kMode2 + kLockConfirm, nullptr, 1},
        LockCase{"ModeAndConfirmationTypedOnOneLine", "2 1\n",
                 kLockQuestion + kMode2 + kLockConfirm + kLockDone, "F9", 3},
        LockCase{"OtherConfirmationsAskAgain", "2\n5\n0\n9\n",
                 kLockQuestion + kMode2 + kLockConfirm + kLockQuestion + kMode0 + kLockConfirm,
                 nullptr, 1},
        LockCase{"EndOfInputAtTheModeQuestionFails", "", kLockQuestion + kNoAnswer, nullptr, 1, 1},
        LockCase{"EndOfInputAtTheConfirmationFails", "2\n",
                 kLockQuestion + kMode2 + kLockConfirm + kNoAnswer, nullptr, 1, 1},
        LockCase{"EndOfInputAfterALoopFails", "7\n", kLockQuestion + kLockQuestion + kNoAnswer,
                 nullptr, 1, 1}),
    testsupport::CaseName{});

struct SignatureCase {
  const char* name;
  emulator::TargetOptions target;
  std::uint8_t lockMode;
  std::string line;
};

class SignatureOperation : public testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureOperation, ShowsTheThreeBytesOnOneLine) {
  const SignatureCase& c = GetParam();
  KornwickRun r("", c.target);
  r.target.memory().lockMode = c.lockMode;
  EXPECT_EQ(r.run({"/s"}), 0);
  EXPECT_EQ(r.screen(), "シグネチャコード読み出し\n" + c.line);
  // The start-up release reaches only a port at the default address.
  const std::string startup = c.target.dataAddress == 0x0378 ? "idle " : "";
  EXPECT_EQ(sent(r), tokens(startup + "power AC 53 00 00 30 00 00 rx 30 00 01 rx 30 00 02 rx "
                                      "idle idle"));
  EXPECT_EQ(r.target.report().signatureReads, 3U);
  r.expectNoBreaches();
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SignatureOperation,
    testing::Values(
        SignatureCase{"At90s2313", {}, 1, "0=[1eH] 1=[91H] 2=[01H] \n"},
        SignatureCase{"At90s1200", {.chip = ChipType::at90s1200}, 1, "0=[1eH] 1=[90H] 2=[01H] \n"},
        SignatureCase{"Pc98Wiring", {.dataAddress = 0x0040}, 1, "0=[1eH] 1=[91H] 2=[01H] \n"},
        SignatureCase{"LockedInModeThree", {}, 3, "0=[00H] 1=[01H] 2=[02H] \n"},
        SignatureCase{"LockedInModeTwoStillReads", {}, 2, "0=[1eH] 1=[91H] 2=[01H] \n"}),
    testsupport::CaseName{});

TEST(SignatureOperation, WaitsOneStepDelayAfterEachByte) {
  // Virtual time of the whole run with the signature against without it: the
  // three instructions cost their transfer, their bit delays and a stepDelay each.
  KornwickRun with;
  with.run({"/s"});
  KornwickRun without("0\n");
  without.run({"/e"});  // the same start and releases, nothing sent
  const std::uint64_t stepDelayNs = 12 * 4 * 200 * 125;
  const std::uint64_t settleNs = 50 * stepDelayNs;
  const std::uint64_t bitDelayNs = 100 * 125;
  // powerUp: 2 settle + 1 bit; enable: 16 x 4 bit + settle; each read:
  // 16 x 3 + 17 bit delays and one stepDelay.
  const std::uint64_t waits = 3 * settleNs + (1 + 64 + 3 * 65) * bitDelayNs + 3 * stepDelayNs;
  const std::uint64_t extra = with.target.nowNanoseconds() - without.target.nowNanoseconds();
  EXPECT_GE(extra, waits);
  EXPECT_LT(extra, waits + stepDelayNs / 2);  // port accesses only, far less than a step
}

}  // namespace
