// SPDX-License-Identifier: MIT
#include "programmer/operation_table.h"

#include "programmer/chip_operations.h"
#include "programmer/hex_loader.h"
#include "programmer/memory_operations.h"
#include "programmer/read_operation.h"

namespace programmer {

namespace {

// Loads the input file into the image for a memory of `memoryBytes`; false
// after a load failure.
bool loadImage(RunState& run, int memoryBytes, platform::Console& console) {
  return loadHexFile(run.input, run.hexFile, run.fileName.text(), run.image, memoryBytes, console);
}

// The bytes a file may cover: the flash's size is the loader's address
// limit; the EEPROM's is the chosen chip's.
int flashBytes(const RunState& run) { return run.image.addressLimit; }
int eepromBytes(const RunState& run) { return chipKind(run.options.smallDevice != 0).eepromBytes; }

// Loads the file, then writes or verifies the image.
template <int (*memoryBytes)(const RunState&),
          int (*operation)(const MemoryImage&, const RunOptions&, bool, ChipSession)>
int fromFile(RunState& run, ChipSession session) {
  if (!loadImage(run, memoryBytes(run), session.console)) {
    session.record.fail("input-file-content");
    return 1;
  }
  session.record.facts.fileBytes = run.image.lastAddress + 1;
  return operation(run.image, run.options, run.longOptions.fast, session);
}

constexpr auto flash = fromFile<flashBytes, flashOperation>;
constexpr auto eeprom = fromFile<eepromBytes, eepromOperation>;

template <ReadMemory memory>
int readInto(RunState& run, ChipSession session) {
  session.console.print("出力ファイル ------------ [ ");
  session.console.printBytes(run.fileName.text());
  session.console.print(" ]\n");
  return readOperation(memory, chipKind(run.options.smallDevice != 0), run.longOptions.fast,
                       *run.outputFile, session);
}

constexpr Operation kReadFlash{0, nullptr, false, 0, "", readInto<ReadMemory::flash>, "read-flash"};
constexpr Operation kReadEeprom{'d', &RunOptions::eepromWrite, false, 0, "",
                                readInto<ReadMemory::eeprom>, "read-eeprom"};

constexpr std::array<Operation, kOperationCount> kOperations{{
    {0, nullptr, true, 0, "  filename     プログラム領域書き込み", flash, "write-flash"},
    {'v', &RunOptions::flashVerify, true, 1, "  /v filename  プログラム領域ヴェリファイチェック", flash,
     "verify-flash"},
    {'e', &RunOptions::erase, false, 6, "  /e           チップイレーズ",
     [](RunState&, ChipSession session) { return eraseOperation(session); }, "erase"},
    {'d', &RunOptions::eepromWrite, true, 2, "  /d filename  データ領域書き込み", eeprom,
     "write-eeprom"},
    {'g', &RunOptions::eepromVerify, true, 3, "  /g filename  データ領域ヴェリファイチェック", eeprom,
     "verify-eeprom"},
    {'l', &RunOptions::lockBits, false, 4, "  /l           ロックビットの書き込み",
     [](RunState&, ChipSession session) { return lockBitsOperation(session); }, "lock-bits"},
    {'s', &RunOptions::signature, false, 5, "  /s           チップシグネチャコード読み出し",
     [](RunState&, ChipSession session) { return signatureOperation(session); }, "signature"},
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

const Operation* readingOperation(const RunOptions& options) {
  if (options.operationCount == 0) return &kReadFlash;
  if (options.operationCount == 1 && options.eepromWrite != 0) return &kReadEeprom;
  return nullptr;
}

}  // namespace programmer
