// The kornwick binary under the at90s-emu launcher, in real time, on one chip
// image from run to run: write and verify an example, verify again, read the
// signature, erase.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/image.h"
#include "tests/programmer/kornwick_run.h"
#include "tests/support/intel_hex.h"
#include "tests/support/settings_file.h"
#include "tests/support/harness.h"

namespace {

const std::string kLauncher = AT90S_EMU_LAUNCHER;
const std::string kKornwick = KORNWICK_BINARY;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
  int status = -1;
  std::string out;     // kornwick's console
  std::string report;  // the launcher's report
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    folder.write("kornwick.ini", testsupport::settingsText(200));
    hex = programmertest::example("led2313.hex");
    folder.write("led2313.hex", hex);
    folder.write("ee2313.hex", programmertest::example("ee2313.hex"));
  }

  // kornwick with these arguments and keyboard, in the folder, on chip.img.
  Outcome kornwick(std::vector<std::string> args, const std::string& keyboard) {
    folder.write("keyboard", keyboard);
    args.insert(args.begin(), {kLauncher, "--image", "chip.img", "--", kKornwick});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = folder.path().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(125);
      const int in = ::open("keyboard", O_RDONLY);
      const int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setenv("LC_ALL", "C", 1);
      // kornwick may be built with AddressSanitizer, whose runtime then is
      // not the first library loaded.
      ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1", 1);
      ::execv(argv[0], argv.data());
      ::_exit(126);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(folder.path() / "out"),
            slurp(folder.path() / "err")};
  }

  emulator::ImageFile chip() const {
    const std::string bytes = slurp(folder.path() / "chip.img");
    emulator::ImageFile image{};
    EXPECT_EQ(bytes.size(), sizeof image);
    if (bytes.size() == sizeof image) std::memcpy(&image, bytes.data(), sizeof image);
    return image;
  }

  testsupport::TempFolder folder;
  std::string hex;
};

TEST_F(EndToEnd, WriteVerifySignatureEraseOnOneChip) {
  Outcome written = kornwick({"led2313"}, "1\n");
  EXPECT_EQ(written.status, 0) << written.out << written.report;
  EXPECT_TRUE(contains(written.out, "\nプログラムデータヴェリファイチェック終了\n")) << written.out;
  EXPECT_TRUE(contains(written.report, "flash-writes: 102\n")) << written.report;
  EXPECT_TRUE(contains(written.report, "timing-breaches: 0\n")) << written.report;
  EXPECT_TRUE(contains(written.report, "reset: released\nled: off\n")) << written.report;
  const std::vector<std::uint8_t> image = testsupport::hexImage(hex, 2048);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip().memory.flash.begin()));

  Outcome verified = kornwick({"/v", "led2313"}, "");
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_TRUE(contains(verified.report, "flash-writes: 0\nflash-reads: 102\n")) << verified.report;

  Outcome signature = kornwick({"/s"}, "");
  EXPECT_EQ(signature.status, 0);
  EXPECT_TRUE(contains(signature.out, "シグネチャコード読み出し\n0=[1eH] 1=[91H] 2=[01H] \n"))
      << signature.out;
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip().memory.flash.begin()));

  Outcome erased = kornwick({"/e"}, "1\n");
  EXPECT_EQ(erased.status, 0);
  EXPECT_TRUE(contains(erased.report, "chip-erases: 1\n")) << erased.report;
  EXPECT_TRUE(contains(erased.report, "timing-breaches: 0\n")) << erased.report;
  const emulator::ImageFile after = chip();
  EXPECT_TRUE(std::all_of(after.memory.flash.begin(), after.memory.flash.end(),
                          [](std::uint8_t b) { return b == 0xFF; }));

  Outcome mismatch = kornwick({"/v", "led2313"}, "");
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_TRUE(contains(mismatch.out, " [0000H] -- F[xx0a],R[xxff]\nプログラムデータ読みだし不良(L) ！\n"))
      << mismatch.out;
}

TEST_F(EndToEnd, EepromWriteAndLockSurviveInTheImage) {
  Outcome written = kornwick({"/d", "ee2313"}, "1\n");
  EXPECT_EQ(written.status, 0) << written.out << written.report;
  EXPECT_TRUE(contains(written.out, "\nＥＥ-ＰＲＯＭデータヴェリファイチェック終了\n"));
  const std::vector<std::uint8_t> data =
      testsupport::hexImage(programmertest::example("ee2313.hex"), 128);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), chip().memory.eeprom.begin()));

  Outcome locked = kornwick({"/l"}, "2\n1\n");
  EXPECT_EQ(locked.status, 0);
  EXPECT_TRUE(contains(locked.out, "ロックビットの書き込み終了\n"));
  EXPECT_EQ(chip().memory.lockMode, 3);

  Outcome signature = kornwick({"/s"}, "");
  EXPECT_TRUE(contains(signature.out, "0=[00H] 1=[01H] 2=[02H] \n")) << signature.out;
}

}  // namespace
