// Files of a folder: byte reads with end and error apart, and new files that
// appear only when complete.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/harness.h"

namespace {

using platform::ByteRead;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PosixFiles, ReadsEveryByteThenTheEnd) {
  testsupport::TempFolder folder;
  std::string content(10000, 'x');
  content[0] = '\0';
  content[9999] = '\xff';
  folder.write("data.hex", content);
  platform::PosixFileSystem files(folder.path().string());
  auto reader = files.openRead("data.hex");
  ASSERT_TRUE(reader);
  std::string got;
  for (ByteRead r = reader->read(); r.kind == ByteRead::Kind::byte; r = reader->read()) {
    got.push_back(static_cast<char>(r.value));
  }
  EXPECT_EQ(got, content);
  EXPECT_EQ(reader->read().kind, ByteRead::Kind::end);
}

TEST(PosixFiles, MissingFileAndFolderAreNotOpened) {
  testsupport::TempFolder folder;
  platform::PosixFileSystem files(folder.path().string());
  EXPECT_EQ(files.openRead("absent.hex"), nullptr);
  EXPECT_EQ(files.openRead(""), nullptr);
  std::filesystem::create_directory(folder.path() / "sub.d");
  EXPECT_EQ(files.openRead("sub.d"), nullptr);
  EXPECT_EQ(files.openRead("."), nullptr);
}

// Whether openRead of the name refuses it, asked in a child process that is
// killed when the open has not returned after two seconds (a FIFO without a
// writer blocks a plain open for ever).
enum class OpenOutcome : std::uint8_t { refused, opened, blocked };

OpenOutcome openInChild(const testsupport::TempFolder& folder, const std::string& name) {
  const pid_t pid = fork();
  if (pid == 0) {
    platform::PosixFileSystem files(folder.path().string());
    _exit(files.openRead(name) == nullptr ? 0 : 1);
  }
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? OpenOutcome::refused
                                                            : OpenOutcome::opened;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return OpenOutcome::blocked;
}

TEST(PosixFiles, OnlyRegularFilesAreOpenedAndNothingBlocks) {
  testsupport::TempFolder folder;
  ASSERT_EQ(mkfifo((folder.path() / "pipe.hex").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", folder.path() / "zero.hex");
  std::filesystem::create_symlink("/dev/null", folder.path() / "kornwick.ini");
  folder.write("real.hex", ":00000001FF\r\n");
  std::filesystem::create_symlink("real.hex", folder.path() / "link.hex");
  EXPECT_EQ(openInChild(folder, "pipe.hex"), OpenOutcome::refused);
  EXPECT_EQ(openInChild(folder, "zero.hex"), OpenOutcome::refused);
  EXPECT_EQ(openInChild(folder, "kornwick.ini"), OpenOutcome::refused);
  EXPECT_EQ(openInChild(folder, "link.hex"), OpenOutcome::opened);

  platform::PosixFileSystem files(folder.path().string());
  auto reader = files.openRead("link.hex");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->read().value, ':');
}

TEST(PosixFiles, NewFileAppearsOnlyOnCommitAndNeverOverwrites) {
  testsupport::TempFolder folder;
  platform::PosixFileSystem files(folder.path().string());
  {
    auto file = files.createNew("kornwick.ini");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write(bytes("379\r\n")));
    EXPECT_FALSE(folder.exists("kornwick.ini"));
    EXPECT_EQ(file->commit(), platform::CommitResult::done);
  }
  EXPECT_EQ(folder.read("kornwick.ini"), "379\r\n");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"kornwick.ini"});
  {
    auto second = files.createNew("kornwick.ini");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->write(bytes("200\r\n")));
    EXPECT_EQ(second->commit(), platform::CommitResult::nameTaken);
  }
  EXPECT_EQ(folder.read("kornwick.ini"), "379\r\n");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"kornwick.ini"});
}

TEST(PosixFiles, AbandonedNewFileLeavesNothing) {
  testsupport::TempFolder folder;
  platform::PosixFileSystem files(folder.path().string());
  {
    auto file = files.createNew("kornwick.ini");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->write(bytes("partial")));
  }
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
