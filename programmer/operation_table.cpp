// SPDX-License-Identifier: MIT
#include "programmer/operation_table.h"

#include "programmer/chip_operations.h"
#include "programmer/hex_loader.h"
#include "programmer/memory_operations.h"

namespace programmer {

namespace {

// Loads the input file into the image; false after a load failure.
bool loadImage(RunState& run, platform::Console& console) {
  return loadHexFile(run.input, run.hexFile, run.fileName.text(), run.image, console);
}

int flash(RunState& run, ChipSession session) {
  return loadImage(run, session.console) ? flashOperation(run.image, run.options, run.longOptions.fast, session) : 1;
}

int eeprom(RunState& run, ChipSession session) {
  return loadImage(run, session.console) ? eepromOperation(run.image, run.options, run.longOptions.fast, session) : 1;
}

constexpr std::array<Operation, kOperationCount> kOperations{{
    {0, nullptr, true, 0, "  filename     プログラム領域書き込み", flash},
    {'v', &RunOptions::flashVerify, true, 1, "  /v filename  プログラム領域ヴェリファイチェック", flash},
    {'e', &RunOptions::erase, false, 6, "  /e           チップイレーズ",
     [](RunState&, ChipSession session) { return eraseOperation(session); }},
    {'d', &RunOptions::eepromWrite, true, 2, "  /d filename  データ領域書き込み", eeprom},
    {'g', &RunOptions::eepromVerify, true, 3, "  /g filename  データ領域ヴェリファイチェック", eeprom},
    {'l', &RunOptions::lockBits, false, 4, "  /l           ロックビットの書き込み",
     [](RunState&, ChipSession session) { return lockBitsOperation(session); }},
    {'s', &RunOptions::signature, false, 5, "  /s           チップシグネチャコード読み出し",
     [](RunState&, ChipSession session) { return signatureOperation(session); }},
}};

// Each line of the usage text has exactly one operation.
constexpr bool usagePositionsAreAPermutation() {
  std::array<bool, kOperationCount> taken{};
  for (const Operation& operation : kOperations) {
    if (operation.usagePosition >= kOperationCount || taken[operation.usagePosition]) return false;
    taken[operation.usagePosition] = true;
  }
  return true;
}
static_assert(usagePositionsAreAPermutation());

}  // namespace

std::span<const Operation> operations() { return kOperations; }

const Operation& chosenOperation(const RunOptions& options) {
  for (const Operation& operation : kOperations) {
    if (operation.flag != nullptr && options.*operation.flag != 0) return operation;
  }
  return kOperations.front();
}

}  // namespace programmer
