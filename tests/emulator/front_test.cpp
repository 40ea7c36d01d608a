// SPDX-License-Identifier: MIT
// The front's parallel port and the at90s-emu launcher, with a plain ppdev program.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/emulator/launch.h"
#include "tests/emulator/sigrok.h"
#include "tests/support/harness.h"

namespace {

using emutest::contains;
using emutest::kFront;
using emutest::kLauncher;
using emutest::kProbe;
using emutest::Launch;
using emutest::slurp;

class Front : public emutest::LaunchTest {};

TEST_F(Front, ShowsParport0AtBase888AndNoOtherPort) {
  Launch run(folder, {"--", kProbe, "ports"});
  EXPECT_EQ(run.line(), "parport0: 888T0N");
  EXPECT_EQ(run.line(), "parport1: absent");
  EXPECT_EQ(run.line(), "/dev/parport1: absent");
  EXPECT_EQ(run.finish(), 0);
}

struct ChipCase {
  std::string name;
  std::string chipOption;
  std::string signature;
  char imageCode;
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class FrontChips : public Front, public testing::WithParamInterface<ChipCase> {};

TEST_P(FrontChips, ProgramSeesTheChipAndTheImageIsMade) {
  Launch run(folder, {"--chip", GetParam().chipOption, "--image", image(), "--", kProbe, "signature"});
  EXPECT_EQ(run.line(), GetParam().signature);
  EXPECT_EQ(run.finish(), 0);
  const std::string report = run.err();
  EXPECT_TRUE(contains(report, "programming-enables: 1\n")) << report;
  EXPECT_TRUE(contains(report, "signature-reads: 3\n")) << report;
  EXPECT_TRUE(contains(report, "timing-breaches: 0\n")) << report;
  EXPECT_TRUE(contains(report, "data-register: 0x24\nreset: released\nled: off\n")) << report;
  const std::string bytes = slurp(image());
  ASSERT_EQ(bytes.size(), 2194U);
  EXPECT_EQ(bytes.substr(0, 8), "AT90SIMG");
  EXPECT_EQ(bytes.substr(8, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(bytes[12], GetParam().imageCode);
  EXPECT_EQ(bytes.substr(16, 2176), std::string(2176, '\xFF'));
  EXPECT_EQ(bytes[2192], 1) << "lock mode";
  EXPECT_EQ(bytes[2193], 0) << "LB2";
}

INSTANTIATE_TEST_SUITE_P(Chips, FrontChips,
                         testing::Values(ChipCase{"at90s2313", "at90s2313", "1e 91 01", '\x91'},
                                         ChipCase{"at90s1200", "at90s1200", "1e 90 01", '\x90'}),
                         testsupport::CaseName{});

TEST_F(Front, ImagePersistsFromRunToRun) {
  {
    Launch write(folder, {"--image", image(), "--", kProbe, "write-eeprom", "5", "0xA5"});
    EXPECT_EQ(write.line(), "ok");
    EXPECT_EQ(write.finish(), 0);
    EXPECT_TRUE(contains(write.err(), "eeprom-writes: 1\n"));
  }
  EXPECT_EQ(static_cast<unsigned char>(slurp(image())[16 + 2048 + 5]), 0xA5);
  Launch read(folder, {"--image", image(), "--", kProbe, "read-eeprom", "5"});
  EXPECT_EQ(read.line(), "a5");
  EXPECT_EQ(read.finish(), 0);
}

TEST_F(Front, LockBitsWrittenInSeparateRunsAddUp) {
  {
    Launch lb2(folder, {"--image", image(), "--", kProbe, "lock", "0xFB"});
    EXPECT_EQ(lb2.line(), "ok");
    EXPECT_EQ(lb2.finish(), 0);
  }
  std::string bytes = slurp(image());
  ASSERT_EQ(bytes.size(), 2194U);
  EXPECT_EQ(bytes[2192], 1) << "LB2 alone protects nothing";
  EXPECT_EQ(bytes[2193], 1) << "but is kept";
  {
    Launch lb1(folder, {"--image", image(), "--", kProbe, "lock", "0xFD"});
    EXPECT_EQ(lb1.line(), "ok");
    EXPECT_EQ(lb1.finish(), 0);
  }
  bytes = slurp(image());
  ASSERT_EQ(bytes.size(), 2194U);
  EXPECT_EQ(bytes[2192], 3);
  EXPECT_EQ(bytes[2193], 1);
  Launch read(folder, {"--image", image(), "--", kProbe, "signature"});
  EXPECT_EQ(read.line(), "00 01 02") << "mode 3 hides the signature";
  EXPECT_EQ(read.finish(), 0);
}

TEST_F(Front, RefusesAnImageOfTheEarlierFormatByName) {
  std::string old(2193, '\xFF');
  old.replace(0, 16, std::string("AT90SIMG\x01\0\0\0\x91\0\0\0", 16));
  old[2192] = 1;
  folder.write("old.img", old);
  Launch run(folder, {"--image", image("old.img"), "--", kProbe, "signature"});
  EXPECT_EQ(run.finish(), 2);
  EXPECT_EQ(run.out(), "") << "the command does not run";
  EXPECT_EQ(run.err(), "at90s-emu: " + image("old.img") +
                           " is a chip image of format version 1; this at90s-emu uses version 2"
                           " (it keeps both lock bits): use a new image file\n");
  EXPECT_EQ(folder.read("old.img"), old);
}

TEST_F(Front, AKilledRunKeepsWhatWasWrittenAndStillReports) {
  {
    Launch run(folder, {"--image", image(), "--trace", image("killed.vcd"), "--", kProbe,
                        "write-eeprom", "7", "0x3C", "hang"});
    const std::string line = run.line();
    ASSERT_EQ(line.rfind("written ", 0), 0U) << line;
    const pid_t probe = std::stoi(line.substr(8));
    ASSERT_EQ(::kill(probe, SIGKILL), 0);
    EXPECT_EQ(run.finish(), 128 + SIGKILL);
    const std::string report = run.err();
    EXPECT_TRUE(contains(report, "eeprom-writes: 1\n")) << report;
    EXPECT_TRUE(contains(report, "reset: held\nled: on\n")) << report;
    // The trace holds both finished instructions (enable and write): 64
    // rising SCK edges, though the command never flushed at its end.
    const std::string trace = slurp(image("killed.vcd"));
    std::size_t rises = 0;
    for (std::size_t at = 0; (at = trace.find("\n1\"\n", at)) != std::string::npos; ++at) ++rises;
    EXPECT_EQ(rises, 64U) << trace;
  }
  Launch read(folder, {"--image", image(), "--", kProbe, "read-eeprom", "7"});
  EXPECT_EQ(read.line(), "3c");
  EXPECT_EQ(read.finish(), 0);
}

TEST_F(Front, RefusesAnImageOfAnotherChipOrNoImageAtAll) {
  {
    Launch make(folder, {"--chip", "at90s1200", "--image", image(), "--", kProbe, "ports"});
    EXPECT_EQ(make.finish(), 0);
  }
  Launch other(folder, {"--chip", "at90s2313", "--image", image(), "--", kProbe, "ports"});
  EXPECT_EQ(other.finish(), 2);
  EXPECT_EQ(other.out(), "") << "the command does not run";
  EXPECT_EQ(other.err(), "at90s-emu: " + image() + " holds an AT90S1200 image, not an AT90S2313\n");

  // Without --chip the image's own chip is used.
  Launch same(folder, {"--image", image(), "--", kProbe, "signature"});
  EXPECT_EQ(same.line(), "1e 90 01");
  EXPECT_EQ(same.finish(), 0);

  folder.write("junk.img", "not an image");
  Launch junk(folder, {"--image", image("junk.img"), "--", kProbe, "ports"});
  EXPECT_EQ(junk.finish(), 2);
  EXPECT_TRUE(contains(junk.err(), "is not an AT90S chip image")) << junk.err();
  EXPECT_EQ(folder.read("junk.img"), "not an image");
}

TEST_F(Front, FlockConflictsOnOneImageAndSigtermLeavesTheAdapterIdle) {
  Launch holder(folder, {"--image", image(), "--", kProbe, "hold"}, "holder");
  const std::string line = holder.line();
  ASSERT_EQ(line.rfind("held ", 0), 0U) << line;
  {
    Launch second(folder, {"--image", image(), "--", kProbe, "try-lock"}, "second");
    EXPECT_EQ(second.line(), "busy");
    EXPECT_EQ(second.finish(), 0);
  }
  {
    Launch elsewhere(folder, {"--image", image("other.img"), "--", kProbe, "try-lock"}, "elsewhere");
    EXPECT_EQ(elsewhere.line(), "locked");
    EXPECT_EQ(elsewhere.finish(), 0);
  }
  ASSERT_EQ(::kill(std::stoi(line.substr(5)), SIGTERM), 0);
  EXPECT_EQ(holder.finish(), 128 + SIGTERM);
  const std::string report = holder.err();
  EXPECT_TRUE(contains(report, "data-register: 0x24\nreset: released\nled: off\n")) << report;
  EXPECT_FALSE(contains(report, "led-on-seconds: 0.000")) << report;
}

TEST_F(Front, AnIdleWriteFromASignalHandlerIsTheLastWord) {
  for (int round = 0; round < 5; ++round) {
    Launch run(folder, {"--", kProbe, "storm"});
    EXPECT_EQ(run.finish(), 128 + SIGALRM);
    const std::string report = run.err();
    EXPECT_TRUE(contains(report, "data-register: 0x24\nreset: released\nled: off\n")) << report;
  }
}

// A signal handler writing the port in the middle of the program's own
// writes (and of the front's trace buffering) loses none of its changes.
TEST_F(Front, TraceKeepsEveryChangeMadeFromASignalHandler) {
  Launch run(folder, {"--trace", image("pulses.vcd"), "--", kProbe, "pulse-storm"});
  const std::string line = run.line();
  ASSERT_EQ(line.rfind("pulses ", 0), 0U) << line;
  const std::size_t pulses = std::stoul(line.substr(7));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_GT(pulses, 100U);
  const std::string trace = slurp(image("pulses.vcd"));
  std::size_t rises = 0;
  for (std::size_t at = 0; (at = trace.find("\n1(\n", at)) != std::string::npos; ++at) ++rises;
  EXPECT_EQ(rises, pulses + 1) << "D5 pulses in the trace, and the final 0x24";
}

TEST_F(Front, TraceOfASignatureReadDecodes) {
  if (!emutest::haveSigrok()) KORNWICK_CANNOT_RUN("sigrok-cli is not installed");
  const std::string trace = (folder.path() / "run.vcd").string();
  Launch run(folder, {"--trace", trace, "--", kProbe, "signature"});
  EXPECT_EQ(run.line(), "1e 91 01");
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(emutest::decodeSpi(trace, "mosi"),
            (std::vector<int>{0xAC, 0x53, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x30, 0x00, 0x01,
                              0x00, 0x30, 0x00, 0x02, 0x00}));
  EXPECT_EQ(emutest::decodeSpi(trace, "miso"),
            (std::vector<int>{0xFF, 0xFF, 0x53, 0x00, 0x00, 0x30, 0x00, 0x1E, 0x00, 0x30, 0x00,
                              0x91, 0x00, 0x30, 0x00, 0x01}));
}

// Standard output and error of a shell command.
std::string shellOutput(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r"); p != nullptr) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    ::pclose(p);
  }
  return text;
}

// With the front's files unusable, a program must not reach the system's
// parallel ports. Seen in a private mount namespace where a /dev/parport0
// and a base-addr entry exist (needs root; skipped elsewhere).
TEST_F(Front, WithoutUsableFilesThePortPathsLookAbsent) {
  if (::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
    KORNWICK_CANNOT_RUN("no private mount namespace here");
  }
  const std::string run = std::string("LD_PRELOAD=") + kFront + " AT90S_EMU_IMAGE=" + image("none.img") +
                          " AT90S_EMU_STATE=" + image("none.state") + " " + kProbe;
  const std::string output = shellOutput(
      "unshare -m --propagation private sh -c '"
      "mount -t tmpfs none /dev && : > /dev/parport0 && "
      "mount -t tmpfs none /proc/sys/dev && mkdir -p /proc/sys/dev/parport/parport0 && "
      "echo 888 > /proc/sys/dev/parport/parport0/base-addr || exit 9; " +
      run + " ports; " + run + " try-lock; echo status $?'");
  if (contains(output, "status 9")) KORNWICK_CANNOT_RUN(std::string("cannot mount in the namespace: ") + output);
  EXPECT_TRUE(contains(output, "at90s-emu: the emulated port's files cannot be used\n")) << output;
  EXPECT_TRUE(contains(output, "parport0: absent\nparport1: absent\n/dev/parport1: absent\n")) << output;
  EXPECT_TRUE(contains(output, "/dev/parport0: No such file or directory\n")) << output;
  EXPECT_TRUE(contains(output, "status 3\n")) << output;
}

// In the launcher's process: temporary files in `folder`, files no larger
// than `limit` bytes (a write beyond fails instead of raising SIGXFSZ).
std::function<void()> smallFilesIn(const std::string& folder, rlim_t limit) {
  return [folder, limit] {
    ::setenv("TMPDIR", folder.c_str(), 1);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
  };
}

TEST_F(Front, AClosedStandardErrorStillCleansUpAndPassesTheStatusOn) {
  const std::string tmp = image("tmp");
  std::filesystem::create_directory(tmp);
  Launch run(folder, {"--trace", image("t.vcd"), "--", kProbe, "signature"}, "run", [tmp] {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    int ends[2];
    if (::pipe(ends) == 0) {
      ::dup2(ends[1], 2);
      ::close(ends[0]);
      ::close(ends[1]);
    }
  });
  EXPECT_EQ(run.line(), "1e 91 01");
  EXPECT_EQ(run.finish(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "temporary files left behind";
}

TEST_F(Front, SigintSentToTheLauncherReachesTheCommand) {
  Launch holder(folder, {"--image", image(), "--", kProbe, "hold"});
  ASSERT_EQ(holder.line().rfind("held ", 0), 0U);
  ASSERT_EQ(::kill(holder.pid(), SIGINT), 0);
  EXPECT_EQ(holder.finish(), 128 + SIGINT);
  EXPECT_TRUE(contains(holder.err(), "programming-enables: 0\n")) << holder.err();
}

TEST_F(Front, RefusesAFrontPathThatLdPreloadWouldSplit) {
  for (const std::string dir : {"with space", "with:colon"}) {
    const std::filesystem::path place = folder.path() / dir;
    std::filesystem::create_directory(place);
    std::filesystem::copy_file(kLauncher, place / "at90s-emu");
    std::filesystem::copy_file(kFront, place / "libat90s-emu-front.so");
    std::filesystem::permissions(place / "at90s-emu", std::filesystem::perms::owner_all);
    Launch run(folder, {"--", kProbe, "signature"}, "run", {}, (place / "at90s-emu").string());
    EXPECT_EQ(run.finish(), 2) << dir;
    EXPECT_EQ(run.out(), "") << "the command does not run unemulated";
    EXPECT_EQ(run.err(), "at90s-emu: the path of libat90s-emu-front.so (" +
                             (place / "libat90s-emu-front.so").string() +
                             ") contains a space or colon, which LD_PRELOAD cannot carry; install "
                             "at90s-emu elsewhere\n");
  }
}

TEST_F(Front, AnImageThatCannotBeReadIsNamedSo) {
  std::filesystem::create_directory(image("folder.img"));
  Launch run(folder, {"--image", image("folder.img"), "--", kProbe, "signature"});
  EXPECT_EQ(run.finish(), 2);
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err(), "at90s-emu: cannot read the image " + image("folder.img") + ": Is a directory\n");
}

TEST_F(Front, AFailedImageWriteLeavesNoPartialImage) {
  Launch run(folder, {"--image", image(), "--", kProbe, "signature"}, "run",
             smallFilesIn(folder.path().string(), 1000));
  EXPECT_EQ(run.finish(), 2);
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err(), "at90s-emu: cannot create the image " + image() + ": File too large\n");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"run.err"});
}

TEST_F(Front, FailingStateFilesLeaveNoTemporaryFiles) {
  {
    Launch make(folder, {"--image", image(), "--", kProbe, "ports"}, "make");
    ASSERT_EQ(make.finish(), 0);
  }
  const std::string tmp = image("tmp");
  std::filesystem::create_directory(tmp);
  // The image exists; the run state, larger than 1 KB, cannot be made.
  Launch run(folder, {"--image", image(), "--trace", image("t.vcd"), "--", kProbe, "signature"}, "run",
             smallFilesIn(tmp, 1024));
  EXPECT_EQ(run.finish(), 2);
  EXPECT_EQ(run.err(), "at90s-emu: cannot make the run state file in " + tmp + ": File too large\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "temporary files left behind";
}

TEST_F(Front, KeepsTheCallersPreloadAndTheCommandsStatus) {
  ::setenv("LD_PRELOAD", "libc.so.6", 1);
  Launch run(folder, {"--", "/bin/sh", "-c", "echo \"$LD_PRELOAD\"; exit 7"});
  ::unsetenv("LD_PRELOAD");
  const std::string preload = run.line();
  EXPECT_EQ(preload.rfind("libc.so.6:/", 0), 0U) << preload;
  EXPECT_TRUE(contains(preload, "libat90s-emu-front.so")) << preload;
  EXPECT_EQ(run.finish(), 7);
  EXPECT_TRUE(contains(run.err(), "chip: AT90S2313\n"));
}

TEST_F(Front, UsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", }, {"--chip", "at90s8515", "--", "true"}, {"--profile", "2v", "--", "true"},
        {"--bogus", "--", "true"}, {"--image"}}) {
    Launch run(folder, args);
    EXPECT_EQ(run.finish(), 2);
    EXPECT_TRUE(contains(run.err(), "usage: at90s-emu")) << run.err();
  }
  Launch missing(folder, {"--", (folder.path() / "no-such-command").string()});
  EXPECT_EQ(missing.finish(), 127);
  EXPECT_TRUE(contains(missing.err(), "cannot run")) << missing.err();
}

}  // namespace
