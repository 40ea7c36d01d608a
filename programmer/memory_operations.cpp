// SPDX-License-Identifier: MIT
#include "programmer/memory_operations.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/format.h"
#include "programmer/confirmation.h"

namespace programmer {

namespace {

constexpr std::uint64_t kSettlesAfterWrite = 20;
constexpr std::string_view kConfirm = "ＯＫは １，中止は ０ ---- ";

// How a byte that reads back wrong is told: the digits of the image and of
// the chip between `before` and `after` in the address line, then `failure`.
struct MismatchText {
  std::string_view before;
  std::string_view after;
  std::string_view failure;
};

// One memory of the chip as the passes go through it: cells of one or two
// bytes (an EEPROM byte, a flash word low byte first), the instructions for
// a byte of a cell, and the dialogue's lines.
struct Memory {
  int cellBytes;
  void (*write)(SerialLink& link, std::uint16_t cell, int byte, std::uint8_t value);
  std::uint8_t (*read)(SerialLink& link, std::uint16_t cell, int byte);
  std::string_view confirmQuestion;
  std::string_view writeStart;
  bool writeStartsBeforePowerUp;  // the verify's start line always stands before it
  std::string_view writeEnd;
  std::string_view verifyStart;
  std::string_view verifyEnd;
  std::array<MismatchText, 2> mismatch;  // by byte of the cell
};

WordByte half(int byte) { return byte == 0 ? WordByte::low : WordByte::high; }

constexpr Memory kFlash{
    2,
    [](SerialLink& link, std::uint16_t cell, int byte, std::uint8_t value) {
      link.writeFlash(half(byte), cell, value);
    },
    [](SerialLink& link, std::uint16_t cell, int byte) { return link.readFlash(half(byte), cell); },
    "プログラムデータ書き込み",
    "プログラムデータ書き込み開始",
    false,
    "\nプログラムデータ書き込み終了\n",
    "プログラムデータヴェリファイチェック開始",
    "\nプログラムデータヴェリファイチェック終了",
    {{{"xx", "", "プログラムデータ読みだし不良(L) ！"},
      {"", "xx", "プログラムデータ読みだし不良(H) ！"}}},
};

constexpr Memory kEeprom{
    1,
    [](SerialLink& link, std::uint16_t cell, int, std::uint8_t value) {
      link.writeEeprom(cell, value);
    },
    [](SerialLink& link, std::uint16_t cell, int) { return link.readEeprom(cell); },
    "ＥＥ-ＰＲＯＭデータ書き込",
    "ＥＥ-ＰＲＯＭデータ書き込み開始",
    true,
    "\nＥＥ-ＰＲＯＭデータ書き込み終了\n",
    "ＥＥ-ＰＲＯＭデータヴェリファイチェック開始",
    "\nＥＥ-ＰＲＯＭデータヴェリファイチェック終了",
    {{{"", "", "ＥＥ-ＰＲＯＭデータ読みだし不良 ！"}, {}}},
};

Reply confirmation(ChipSession session, std::string_view question) {
  session.console.printLine(question);
  const Reply reply = askConfirmation(session.console, kConfirm, session.answerYes);
  session.console.print("\n");
  return reply;
}

void printExtent(platform::Console& console, int shown, int figure) {
  console.print(
      common::formatText("最終アドレス ------------ [ %04xH (%4dByt)]\n\n", shown, figure));
}

// The counter that overwrites itself on one console line.
void printCounter(platform::Console& console, int cell) {
  console.print(common::formatText(" [%04xH]\r", cell));
}

std::uint8_t imageByte(const MemoryImage& image, const Memory& memory, int cell, int byte) {
  return image.bytes[static_cast<std::size_t>(memory.cellBytes * cell + byte)];
}

// A byte of a mismatch line, in its place in the cell.
std::string shown(const MismatchText& text, std::uint8_t value) {
  return std::string(text.before) + common::formatText("%02x", value) + std::string(text.after);
}

std::uint16_t chipAddress(int cell) { return static_cast<std::uint16_t>(cell); }

void writePass(const Memory& memory, const MemoryImage& image, int lastCell,
               ChipSession session) {
  if (memory.writeStartsBeforePowerUp) session.console.printLine(memory.writeStart);
  session.link.enterProgramming();
  if (!memory.writeStartsBeforePowerUp) session.console.printLine(memory.writeStart);
  for (int cell = 0; cell <= lastCell; ++cell) {
    printCounter(session.console, cell);
    for (int byte = 0; byte < memory.cellBytes; ++byte) {
      memory.write(session.link, chipAddress(cell), byte, imageByte(image, memory, cell, byte));
      ++session.record.facts.bytesWritten;
    }
  }
  session.console.printLine(memory.writeEnd);
  session.delays.settleDelays(kSettlesAfterWrite);
}

int verifyPass(const Memory& memory, const MemoryImage& image, int lastCell, bool check,
               ChipSession session) {
  session.console.printLine(memory.verifyStart);
  session.link.enterProgramming();
  for (int cell = 0; cell <= lastCell; ++cell) {
    printCounter(session.console, cell);
    for (int byte = 0; byte < memory.cellBytes; ++byte) {
      const std::uint8_t expected = imageByte(image, memory, cell, byte);
      const std::uint8_t read = memory.read(session.link, chipAddress(cell), byte);
      RunFacts& facts = session.record.facts;
      if (read == expected) {
        ++facts.bytesVerified;
      } else if (!facts.mismatch) {
        facts.mismatch = Mismatch{memory.cellBytes * cell + byte, expected, read};
      }
      if (check && read != expected) {
        session.record.fail("mismatch");
        const MismatchText& text = memory.mismatch[static_cast<std::size_t>(byte)];
        session.console.print(common::formatText(" [%04xH] -- F[%s],R[%s]\n", cell,
                                                 shown(text, expected).c_str(),
                                                 shown(text, read).c_str()));
        session.console.printLine(text.failure);
        return 1;
      }
    }
  }
  session.console.printLine(memory.verifyEnd);
  return 0;
}

// Confirm and write unless only verifying, then verify.
int writeAndVerify(const Memory& memory, const MemoryImage& image, int lastCell,
                   bool verifyOnly, bool check, ChipSession session) {
  if (!verifyOnly) {
    switch (confirmation(session, memory.confirmQuestion)) {
      case Reply::yes:
        break;
      case Reply::no:
        session.record.facts.cancelled = true;
        return 0;
      case Reply::noAnswer:
        // A script that gave no answer must not see success.
        printNoAnswer(session.console);
        session.record.fail("no-answer");
        return 1;
    }
    writePass(memory, image, lastCell, session);
  }
  return verifyPass(memory, image, lastCell, check, session);
}

}  // namespace

int flashOperation(const MemoryImage& image, const RunOptions& options, ChipSession session) {
  const int lastAddress = image.lastAddress;
  if (lastAddress % 2 == 0) {
    session.console.printLine("ソースファイルのデータに端数があります ！");
    session.record.fail("odd-byte-count");
    return 1;
  }
  const int lastWord = lastAddress / 2;
  printExtent(session.console, lastWord, lastAddress);
  return writeAndVerify(kFlash, image, lastWord, options.flashVerify != 0,
                        options.ignoreMismatch == 0, session);
}

int eepromOperation(const MemoryImage& image, const RunOptions& options, ChipSession session) {
  const int lastAddress = image.lastAddress;
  printExtent(session.console, lastAddress, lastAddress + 1);
  return writeAndVerify(kEeprom, image, lastAddress, options.eepromVerify != 0,
                        options.ignoreMismatch == 0, session);
}

}  // namespace programmer
