#include "programmer/memory_operations.h"

#include <cstdint>

#include "common/format.h"
#include "programmer/hex_loader.h"
#include "programmer/serial_link.h"

namespace programmer {

namespace {

constexpr std::uint64_t kSettlesAfterWrite = 20;
constexpr std::string_view kConfirm = "ＯＫは １，中止は ０ ---- ";

bool load(RunState& run) {
  return loadHexFile(run.input, run.hexFile, run.fileName.text(), run.image, run.console);
}

bool confirmed(RunState& run, std::string_view question) {
  run.console.printLine(question);
  const std::int16_t reply = run.console.askNumber(kConfirm);
  run.console.print("\n");
  return reply == 1;
}

void printExtent(RunState& run, int shown, int figure) {
  run.console.print(
      common::formatText("最終アドレス ------------ [ %04xH (%4dByt)]\n\n", shown, figure));
}

// The counter that overwrites itself on one console line.
void printCounter(RunState& run, int address) {
  run.console.print(common::formatText(" [%04xH]\r", address));
}

std::uint8_t imageAt(const RunState& run, int address) {
  return run.image.bytes[static_cast<std::size_t>(address)];
}

std::uint16_t chipAddress(int address) { return static_cast<std::uint16_t>(address); }

void writeFlashPass(RunState& run, SerialLink& link, int lastWord) {
  link.powerUpSequence();
  link.programmingEnable();
  run.console.printLine("プログラムデータ書き込み開始");
  for (int w = 0; w <= lastWord; ++w) {
    printCounter(run, w);
    link.writeFlash(WordByte::low, chipAddress(w), imageAt(run, 2 * w));
    link.writeFlash(WordByte::high, chipAddress(w), imageAt(run, 2 * w + 1));
  }
  run.console.printLine("\nプログラムデータ書き込み終了\n");
  run.delays.settleDelays(kSettlesAfterWrite);
}

int verifyFlashPass(RunState& run, SerialLink& link, int lastWord) {
  const bool check = run.options.ignoreMismatch == 0;
  run.console.printLine("プログラムデータヴェリファイチェック開始");
  link.powerUpSequence();
  link.programmingEnable();
  for (int w = 0; w <= lastWord; ++w) {
    printCounter(run, w);
    const std::uint8_t expectedLow = imageAt(run, 2 * w);
    const std::uint8_t low = link.readFlash(WordByte::low, chipAddress(w));
    if (check && low != expectedLow) {
      run.console.print(
          common::formatText(" [%04xH] -- F[xx%02x],R[xx%02x]\n", w, expectedLow, low));
      run.console.printLine("プログラムデータ読みだし不良(L) ！");
      return 1;
    }
    const std::uint8_t expectedHigh = imageAt(run, 2 * w + 1);
    const std::uint8_t high = link.readFlash(WordByte::high, chipAddress(w));
    if (check && high != expectedHigh) {
      run.console.print(
          common::formatText(" [%04xH] -- F[%02xxx],R[%02xxx]\n", w, expectedHigh, high));
      run.console.printLine("プログラムデータ読みだし不良(H) ！");
      return 1;
    }
  }
  run.console.printLine("\nプログラムデータヴェリファイチェック終了");
  return 0;
}

void writeEepromPass(RunState& run, SerialLink& link, int lastAddress) {
  run.console.printLine("ＥＥ-ＰＲＯＭデータ書き込み開始");
  link.powerUpSequence();
  link.programmingEnable();
  for (int a = 0; a <= lastAddress; ++a) {
    printCounter(run, a);
    link.writeEeprom(chipAddress(a), imageAt(run, a));
  }
  run.console.printLine("\nＥＥ-ＰＲＯＭデータ書き込み終了\n");
  run.delays.settleDelays(kSettlesAfterWrite);
}

int verifyEepromPass(RunState& run, SerialLink& link, int lastAddress) {
  const bool check = run.options.ignoreMismatch == 0;
  run.console.printLine("ＥＥ-ＰＲＯＭデータヴェリファイチェック開始");
  link.powerUpSequence();
  link.programmingEnable();
  for (int a = 0; a <= lastAddress; ++a) {
    printCounter(run, a);
    const std::uint8_t expected = imageAt(run, a);
    const std::uint8_t read = link.readEeprom(chipAddress(a));
    if (check && read != expected) {
      run.console.print(common::formatText(" [%04xH] -- F[%02x],R[%02x]\n", a, expected, read));
      run.console.printLine("ＥＥ-ＰＲＯＭデータ読みだし不良 ！");
      return 1;
    }
  }
  run.console.printLine("\nＥＥ-ＰＲＯＭデータヴェリファイチェック終了");
  return 0;
}

}  // namespace

int flashOperation(RunState& run) {
  if (!load(run)) return 1;
  const int lastAddress = run.image.lastAddress;
  if (lastAddress % 2 == 0) {
    run.console.printLine("ソースファイルのデータに端数があります ！");
    return 1;
  }
  const int lastWord = lastAddress / 2;
  printExtent(run, lastWord, lastAddress);
  SerialLink link(run.output, run.delays, run.port);
  if (run.options.flashVerify == 0) {
    if (!confirmed(run, "プログラムデータ書き込み")) return 0;
    writeFlashPass(run, link, lastWord);
  }
  return verifyFlashPass(run, link, lastWord);
}

int eepromOperation(RunState& run) {
  if (!load(run)) return 1;
  const int lastAddress = run.image.lastAddress;
  printExtent(run, lastAddress, lastAddress + 1);
  SerialLink link(run.output, run.delays, run.port);
  if (run.options.eepromVerify == 0) {
    if (!confirmed(run, "ＥＥ-ＰＲＯＭデータ書き込")) return 0;
    writeEepromPass(run, link, lastAddress);
  }
  return verifyEepromPass(run, link, lastAddress);
}

}  // namespace programmer
