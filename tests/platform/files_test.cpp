// Files of a folder: byte reads with end and error apart, and new files that
// appear only when complete.
#include <gtest/gtest.h>

#include <filesystem>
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
