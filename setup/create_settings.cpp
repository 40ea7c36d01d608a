// SPDX-License-Identifier: MIT
#include "setup/create_settings.h"

#include <array>
#include <memory>

#include "common/format.h"
#include "common/settings.h"
#include "setup/banner.h"
#include "setup/measurement.h"
#include "setup/settings_writer.h"

namespace setup {

namespace {

// The port of a reply to the port question: 1-5, nothing for any other.
std::optional<std::uint16_t> portForReply(std::int16_t reply) {
  static constexpr std::array<std::uint16_t, 5> kPorts = {0x0278, 0x0378, 0x03BC, 0x0040,
                                                          0x0140};
  if (reply < 1 || reply > static_cast<std::int16_t>(kPorts.size())) return std::nullopt;
  return kPorts[static_cast<std::size_t>(reply - 1)];
}

constexpr std::string_view kConfirm = "\n   ＯＫは １，中止は ０ ---- ";

// Asks a question; the line feed after the reply is printed here.
std::int16_t ask(platform::Console& console, std::string_view prompt) {
  const std::int16_t reply = console.askNumber(prompt);
  console.print("\n");
  return reply;
}

bool settingsFileExists(platform::System& system) {
  return system.files.openRead(common::kSettingsFileName) != nullptr;
}

std::uint16_t measureTimerValue(platform::System& system) {
  const int elapsed = measureSeconds(system.clock, system.timeOfDay);
  system.console.print(common::formatText("   測定時間　＝ %d秒　", elapsed));
  const std::uint16_t timer = timerValueFor(elapsed);
  system.console.print(common::formatText("   処理速度設定値　＝ %d\n\n", timer));
  return timer;
}

std::optional<std::uint16_t> askPort(platform::Console& console) {
  console.printLine("２．パラレルポートアドレスの、該当する数値を入力してください。");
  console.printLine("        DOS/V             0278h = 1,  0378h = 2,  03BCh = 3");
  console.printLine("        PC9801,PC9821     0040h = 4,  0140h = 5");
  console.printLine("        中止　　　　　　　　　　= 0");
  return portForReply(ask(console, "\n   ポートアドレスＮｏ ---- "));
}

int writeSettingsFile(platform::System& system, std::uint16_t timer, std::uint16_t port) {
  platform::Console& console = system.console;
  std::unique_ptr<platform::NewFile> file = system.files.createNew(common::kSettingsFileName);
  if (!file) {
    console.printLine("設定ファイルが作成できません！");
    return 1;
  }
  // An unfinished file is dropped with its writer and never takes the name.
  if (!writeSettingsLines(*file, console, timer, port)) return 1;
  switch (file->commit()) {
    case platform::CommitResult::done:
      return 0;
    case platform::CommitResult::writeFailed:
      console.printLine("ファイルライトエラー！");
      return 1;
    case platform::CommitResult::nameTaken:
    case platform::CommitResult::notAFile:
      console.printLine("設定ファイルが作成できません！");
      return 1;
  }
  return 1;
}

}  // namespace


int createSettings(platform::System& system) {
  platform::Console& console = system.console;
  printBanner(console, kCreationTitle);
  if (settingsFileExists(system)) {
    console.printLine("設定ファイル [kornwick.ini] は既に作成されています。！");
    console.printLine("再作成する場合は削除してから実行して下さい。！");
    return 1;
  }

  console.printLine("１．処理速度の測定を開始します。最大約１分かかります");
  if (ask(console, kConfirm) != 1) return 0;
  const std::uint16_t timer = measureTimerValue(system);

  const std::optional<std::uint16_t> port = askPort(console);
  if (!port) return 0;

  console.printLine("設定ファイル [kornwick.ini] を作成します。");
  if (ask(console, kConfirm) != 1) return 0;
  return writeSettingsFile(system, timer, *port);
}

}  // namespace setup
