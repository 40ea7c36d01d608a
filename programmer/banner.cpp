// SPDX-License-Identifier: MIT
#include "programmer/banner.h"

namespace programmer {

void printBanner(platform::Console& console) {
  console.printLine("AT90S1200,2313 シリアルプログラムライター　    Ver 1.00");
  console.printLine("kornwick  作成 kornwick プロジェクト  2026年12月20日");
  console.printLine("");
}

void printUsage(platform::Console& console) {
  printBanner(console);
  static constexpr const char* kLines[] = {
      "\n ******* 使用法 ******* \n",
      "C:>kornwick [ｵﾌﾟｼｮﾝ]  [filename]",
      "--------------------------------------------------",
      "  filename     プログラム領域書き込み",
      "  /v filename  プログラム領域ヴェリファイチェック",
      "  /d filename  データ領域書き込み",
      "  /g filename  データ領域ヴェリファイチェック",
      "  /l           ロックビットの書き込み",
      "  /s           チップシグネチャコード読み出し",
      "  /e           チップイレーズ",
      "（デホルトの入力ファイル名は [XXXXXXXX.hex] です）",
      "（！ファイルは カレントディレクトリ 内のみです！）",
      "--------------------------------------------------",
  };
  for (const char* line : kLines) console.printLine(line);
}

}  // namespace programmer
