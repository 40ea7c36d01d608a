// SPDX-License-Identifier: MIT
// Which commands the kernel starts in secure-execution mode, where the
// front's preload is dropped, and how a name is found along PATH.

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "emulator/launcher/secure_exec.h"
#include "tests/support/harness.h"

namespace {

using emulator::launcher::ProgramFile;
using emulator::launcher::secureExecution;

struct SecureCase {
  const char* name;
  ProgramFile file;
  uid_t user;
  gid_t group;
  std::optional<std::string> reason;
};

class SecureExecution : public testing::TestWithParam<SecureCase> {};

TEST_P(SecureExecution, DropsThePreloadExactlyWhenTheKernelWould) {
  const SecureCase& c = GetParam();
  EXPECT_EQ(secureExecution(c.file, c.user, c.group), c.reason);
}

constexpr mode_t kPlain = S_IFREG | 0755;

INSTANTIATE_TEST_SUITE_P(
    Files, SecureExecution,
    testing::Values(
        SecureCase{"PlainProgram", {kPlain, 0, 0, false}, 1000, 1000, std::nullopt},
        SecureCase{"SetUidOfAnotherOwner", {kPlain | S_ISUID, 0, 0, false}, 1000, 1000, "set-user-ID"},
        SecureCase{"SetUidOfTheUserHimself", {kPlain | S_ISUID, 1000, 0, false}, 1000, 1000, std::nullopt},
        SecureCase{"SetGidOfAnotherGroup", {kPlain | S_ISGID, 1000, 50, false}, 1000, 1000, "set-group-ID"},
        SecureCase{"SetGidOfTheUsersGroup", {kPlain | S_ISGID, 0, 1000, false}, 1000, 1000, std::nullopt},
        SecureCase{"SetGidWithoutGroupExecuteIsLocking", {S_IFREG | 0745 | S_ISGID, 0, 50, false}, 1000, 1000,
                   std::nullopt},
        SecureCase{"CapabilitiesForAUser", {kPlain, 0, 0, true}, 1000, 1000, "given file capabilities"},
        SecureCase{"CapabilitiesForRoot", {kPlain, 0, 0, true}, 0, 0, std::nullopt}),
    testsupport::CaseName{});

TEST(CommandFile, NameIsFoundAlongPathAndAPathIsTaken) {
  const testsupport::TempFolder folder;
  folder.write("tool", "#!/bin/sh\n");
  ::chmod((folder.path() / "tool").c_str(), 0755);
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("PATH", ("/nonexistent:" + folder.path().string()).c_str(), 1);
  EXPECT_EQ(emulator::launcher::commandFile("tool"), (folder.path() / "tool").string());
  EXPECT_EQ(emulator::launcher::commandFile("missing-tool"), std::nullopt);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(emulator::launcher::commandFile("./x/y"), "./x/y");
}

}  // namespace
