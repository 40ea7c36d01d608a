// SPDX-License-Identifier: MIT
// What the launcher's output files may replace: devices, FIFOs and sockets
// are written in place, links lead to their target, a report replaces only
// a report, two outputs never share a file, and a file-size limit or a long
// folder is a message. Device nodes, FIFOs and sockets are made in the
// test's own folder.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/emulator/launch.h"
#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;
using emutest::contains;
using emutest::kProbe;
using emutest::Launch;
using emutest::slurp;
using emutest::withDeadline;

class LauncherOutputs : public emutest::LaunchTest {
 protected:
  std::string path(const std::string& name) const { return image(name); }
};

std::function<void()> inFolder(const std::string& dir) {
  return [dir] {
    if (::chdir(dir.c_str()) != 0) ::_exit(99);
  };
}

struct Output {
  std::string option;
  std::string what;   // as the messages name it
  std::string start;  // what the output written after a signature read starts with
};

const std::vector<Output> kOutputs{{"--report", "report", "chip: AT90S2313\n"},
                                   {"--trace", "trace", "$version"},
                                   {"--save-flash", "flash HEX file", ":00000001FF\r\n"},
                                   {"--save-eeprom", "EEPROM HEX file", ":00000001FF\r\n"}};

std::vector<std::string> signatureRun(const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--", kProbe, "signature"});
  return args;
}

mode_t typeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST_F(LauncherOutputs, ACharacterDeviceIsWrittenInPlaceNeverReplaced) {
  // The kernel's null and full devices, as nodes of this folder.
  if (::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      ::mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    KORNWICK_CANNOT_RUN(std::string("cannot make device nodes (needs root): ") + std::strerror(errno));
  }
  for (const Output& o : kOutputs) {
    Launch quiet(folder, signatureRun({o.option, path("null")}), "null", withDeadline());
    EXPECT_EQ(quiet.line(), "1e 91 01") << o.option;
    EXPECT_EQ(quiet.finish(), 0) << o.option << quiet.err();
    Launch full(folder, signatureRun({o.option, path("full")}), "full", withDeadline());
    EXPECT_EQ(full.line(), "1e 91 01") << o.option;
    EXPECT_EQ(full.finish(), 2) << o.option;
    EXPECT_TRUE(contains(full.err(), "at90s-emu: cannot write the " + o.what + " " + path("full") +
                                         ": No space left on device\n"))
        << full.err();
    for (const std::string name : {"null", "full"}) {
      struct stat st {};
      ASSERT_EQ(::lstat(path(name).c_str(), &st), 0) << o.option;
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << o.option << ": " << name << " was replaced";
      EXPECT_EQ(st.st_rdev, makedev(1, name == "null" ? 3 : 7));
    }
  }
  // Outputs written in place may share one: nothing is replaced.
  Launch shared(folder, signatureRun({"--report", path("null"), "--trace", path("null"), "--save-flash", path("null"),
                                      "--save-eeprom", path("null")}),
                "shared", withDeadline());
  EXPECT_EQ(shared.finish(), 0) << shared.err();
  EXPECT_EQ(typeOf(path("null")), S_IFCHR);
}

// Waits at most 10 s for a descriptor to become readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 10000) == 1;
}

// Everything until the writer closes (at most 10 s of waiting each time).
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  while (readable(fd)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Reads what a writer sends through a FIFO or a socket of the folder, in
// the background; never waits for ever.
class Reader {
 public:
  explicit Reader(const std::string& path, bool fifo) {
    if (fifo) {
      // Opened at once without a writer; poll waits for the first one.
      if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      got_ = std::async(std::launch::async, [fd] { return readAll(fd); });
      return;
    }
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening_, 1) != 0) {
      ADD_FAILURE() << "cannot listen on " << path << ": " << std::strerror(errno);
    }
    const int listening = listening_;
    got_ = std::async(std::launch::async, [listening] {
      if (!readable(listening)) return std::string("no connection");
      const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      return fd < 0 ? std::string("cannot accept") : readAll(fd);
    });
  }
  ~Reader() {
    if (got_.valid()) got_.wait();
    if (listening_ >= 0) ::close(listening_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  std::string text() { return got_.get(); }

 private:
  std::future<std::string> got_;
  int listening_ = -1;
};

TEST_F(LauncherOutputs, AFifoOrASocketGetsTheOutputAndStays) {
  for (const Output& o : kOutputs) {
    for (const bool fifo : {true, false}) {
      const std::string node = path(fifo ? "fifo" : "socket");
      fs::remove(node);
      Reader reader(node, fifo);
      Launch run(folder, signatureRun({o.option, node}), "run", withDeadline());
      EXPECT_EQ(run.line(), "1e 91 01") << o.option << " " << node;
      EXPECT_EQ(run.finish(), 0) << o.option << " " << node << ": " << run.err();
      const std::string text = reader.text();
      EXPECT_EQ(text.rfind(o.start, 0), 0U) << o.option << " " << node << ": " << text;
      EXPECT_EQ(typeOf(node), fifo ? S_IFIFO : S_IFSOCK) << o.option << ": " << node << " was replaced";
    }
  }
}

// /dev/stdout is such a link; the test makes its own.
TEST_F(LauncherOutputs, AReportThroughALinkToStandardOutputReachesIt) {
  fs::create_symlink("/proc/self/fd/1", path("stdout"));
  {
    Launch run(folder, signatureRun({"--report", path("stdout")}), "pipe", withDeadline());
    EXPECT_EQ(run.line(), "1e 91 01");
    EXPECT_EQ(run.finish(), 0) << run.err();
    EXPECT_EQ(run.out().rfind("chip: AT90S2313\n", 0), 0U) << run.out();
    EXPECT_EQ(run.err(), "");
  }
  // A socket as standard output (as under a service manager) cannot be
  // opened again; the launcher writes to its own descriptor of it.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int writer = pair[1];
  Launch run(folder, signatureRun({"--report", path("stdout")}), "socket",
             withDeadline([writer] { ::dup2(writer, 1); }));
  ::close(pair[1]);
  EXPECT_EQ(run.finish(), 0) << run.err();
  const std::string text = readAll(pair[0]);
  EXPECT_EQ(text.rfind("1e 91 01\nchip: AT90S2313\n", 0), 0U) << text;
  EXPECT_EQ(typeOf(path("stdout")), S_IFLNK);
}

TEST_F(LauncherOutputs, AFolderIsRefusedForEveryOutput) {
  fs::create_directory(path("sub"));
  fs::create_directory_symlink(path("sub"), path("sub.link"));
  for (const Output& o : kOutputs) {
    for (const std::string name : {"sub", "sub.link"}) {
      Launch run(folder, signatureRun({"--image", image(), o.option, path(name)}));
      EXPECT_EQ(run.finish(), 2) << o.option;
      EXPECT_EQ(run.out(), "") << "the command does not run";
      EXPECT_EQ(run.err(), "at90s-emu: cannot write the " + o.what + " " + path(name) + ": Is a directory\n");
    }
  }
  EXPECT_TRUE(fs::is_directory(path("sub")));
  EXPECT_TRUE(fs::is_empty(path("sub")));
  EXPECT_FALSE(fs::exists(image())) << "nothing is made";
}

TEST_F(LauncherOutputs, ALinkToARegularFileReplacesTheTargetNotTheLink) {
  fs::create_directory(path("sub"));
  folder.write("old.report", "chip: AT90S1200\nprogramming-enables: 7\n");
  folder.write("sub/f.hex", ":0100000055AA\r\n:00000001FF\r\n");
  fs::create_symlink("old.report", path("r.link"));
  fs::create_symlink("sub/f.hex", path("f.link"));
  fs::create_symlink("e.hex", path("dangling.link"));  // its target does not exist yet
  Launch run(folder, signatureRun({"--report", path("r.link"), "--save-flash", path("f.link"), "--save-eeprom",
                                   path("dangling.link")}));
  EXPECT_EQ(run.line(), "1e 91 01");
  EXPECT_EQ(run.finish(), 0) << run.err();
  for (const std::string link : {"r.link", "f.link", "dangling.link"}) EXPECT_EQ(typeOf(path(link)), S_IFLNK) << link;
  EXPECT_EQ(folder.read("old.report").rfind("chip: AT90S2313\nprogramming-enables: 1\n", 0), 0U);
  EXPECT_EQ(folder.read("sub/f.hex"), ":00000001FF\r\n");
  EXPECT_EQ(folder.read("e.hex"), ":00000001FF\r\n");
  EXPECT_EQ(folder.entries(),
            (std::vector<std::string>{"dangling.link", "e.hex", "f.link", "old.report", "r.link", "run.err", "sub"}));
}

TEST_F(LauncherOutputs, AReportReplacesOnlyAnEarlierReport) {
  const std::string ini("200\t\t; \x83\x5E\x83\x43\x83\x7D\x81\x5B\r\n0378\t\t; p\r\n");
  const std::string hex = ":0100000055AA\r\n:00000001FF\r\n";
  folder.write("kornwick.ini", ini);
  folder.write("led.hex", hex);
  for (const std::string name : {"kornwick.ini", "led.hex"}) {
    Launch run(folder, signatureRun({"--report", path(name)}));
    EXPECT_EQ(run.finish(), 2) << name;
    EXPECT_EQ(run.out(), "") << "the command does not run";
    EXPECT_EQ(run.err(), "at90s-emu: cannot write the report " + path(name) + ": the file exists and is not a report\n");
  }
  EXPECT_EQ(folder.read("kornwick.ini"), ini);
  EXPECT_EQ(folder.read("led.hex"), hex);
  folder.write("earlier.txt", "chip: AT90S1200\nprogramming-enables: 3\n");
  folder.write("empty.txt", "");
  for (const std::string name : {"earlier.txt", "empty.txt"}) {
    Launch run(folder, signatureRun({"--report", path(name)}));
    EXPECT_EQ(run.line(), "1e 91 01") << name;
    EXPECT_EQ(run.finish(), 0) << name << run.err();
    EXPECT_EQ(folder.read(name).rfind("chip: AT90S2313\nprogramming-enables: 1\n", 0), 0U) << name;
  }
}

TEST_F(LauncherOutputs, TwoOutputsNamingOneFileAreRefusedBeforeAnythingRuns) {
  fs::create_directory(path("sub"));
  fs::create_symlink("d.hex", path("d.link"));
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  for (const Case& c :
       {Case{{"--save-flash", "x.hex", "--save-eeprom", "./x.hex"}, "--save-flash and --save-eeprom both name ./x.hex"},
        Case{{"--trace", "t.vcd", "--report", "sub/../t.vcd"}, "--trace and --report both name sub/../t.vcd"},
        Case{{"--report", "./new.img"}, "--report ./new.img would overwrite the image"},
        Case{{"--trace", "sub/../new.img"}, "--trace sub/../new.img would overwrite the image"},
        Case{{"--save-flash", "d.link", "--save-eeprom", "d.hex"}, "--save-flash and --save-eeprom both name d.hex"}}) {
    std::vector<std::string> options{"--image", "new.img"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Launch run(folder, signatureRun(options), "run", inFolder(folder.path().string()));
    EXPECT_EQ(run.finish(), 2) << c.error;
    EXPECT_EQ(run.out(), "") << "the command does not run";
    EXPECT_EQ(run.err(), "at90s-emu: " + c.error + "\n");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"d.link", "run.err", "sub"})) << "nothing is made";
  }
}

void limitFileSize(rlim_t bytes) {
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(99);
}

// Under ulimit -f the launcher is not killed by SIGXFSZ: the write fails
// with EFBIG, which is named, and nothing is left behind.
TEST_F(LauncherOutputs, AFileSizeLimitIsAMessageNotASignal) {
  {
    Launch run(folder, signatureRun({"--image", image()}), "run", [] { limitFileSize(1024); });
    EXPECT_EQ(run.finish(), 2);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "at90s-emu: cannot create the image " + image() + ": File too large\n");
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"run.err"}));
  }
  {
    Launch make(folder, {"--image", image(), "--lock-mode", "1"}, "make");
    ASSERT_EQ(make.finish(), 0);
  }
  // The run state file is larger than the image.
  const std::string tmp = path("tmp");
  fs::create_directory(tmp);
  Launch run(folder, signatureRun({"--image", image()}), "run", [tmp] {
    limitFileSize(3000);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  });
  EXPECT_EQ(run.finish(), 2);
  EXPECT_EQ(run.err(), "at90s-emu: cannot make the run state file in " + tmp + ": File too large\n");
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(LauncherOutputs, ARefusedLoadLeavesTheImageAsItWas) {
  folder.write("flash.hex", ":0400000001020304F2\r\n:00000001FF\r\n");
  {
    Launch make(folder, {"--image", image(), "--load-flash", path("flash.hex"), "--lock-mode", "2"}, "make");
    ASSERT_EQ(make.finish(), 0) << make.err();
  }
  const std::string before = slurp(image());
  // Records 1 and 2 share the byte at 0x0003; the end record carries data.
  folder.write("overlap.hex", ":0400000011121314B2\r\n:020003002122B8\r\n:00000001FF\r\n");
  folder.write("end.hex", ":0100000055AA\r\n:01000001AA54\r\n");
  folder.write("eeprom.hex", ":01001100A549\r\n:00000001FF\r\n");
  struct Case {
    std::string file;
    std::string error;
  };
  for (const Case& c : {Case{"overlap.hex", "line 2: data at 0x0003..0x0004 overlaps line 1"},
                        Case{"end.hex", "line 2: the end-of-file record carries data"}}) {
    Launch run(folder, {"--image", image(), "--load-eeprom", path("eeprom.hex"), "--load-flash", path(c.file),
                        "--lock-mode", "3"});
    EXPECT_EQ(run.finish(), 2) << c.file;
    EXPECT_EQ(run.err(), "at90s-emu: " + path(c.file) + " is not a valid Intel HEX file: " + c.error + "\n");
    EXPECT_EQ(slurp(image()), before) << c.file;
  }
}

// A current folder deeper than the system's path limit: the image's
// absolute path, which the command's front opens, cannot be formed.
TEST_F(LauncherOutputs, AnImageBeyondThePathLimitIsNamedTooLong) {
  const std::string part(200, 'd');
  std::vector<int> folders{::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::size_t length = folder.path().string().size();
  while (length < PATH_MAX + 100) {
    ASSERT_EQ(::mkdirat(folders.back(), part.c_str(), 0700), 0);
    folders.push_back(::openat(folders.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folders.back(), 0);
    length += 1 + part.size();
  }
  const int deepest = folders.back();
  Launch run(folder, signatureRun({"--image", "c.img"}), "run", [deepest] {
    if (::fchdir(deepest) != 0) ::_exit(99);
  });
  EXPECT_EQ(run.finish(), 2);
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err(), "at90s-emu: cannot use the image c.img: its absolute path is " +
                           std::to_string(length + std::string("/c.img").size()) +
                           " bytes long, more than the system's limit of " + std::to_string(PATH_MAX - 1) + "\n");
  struct stat st {};
  EXPECT_NE(::fstatat(deepest, "c.img", &st, 0), 0) << "no image is made";
  // Removed from the inside out, by descriptor: the paths are too long.
  for (std::size_t i = folders.size() - 1; i > 0; --i) {
    ::close(folders[i]);
    ::unlinkat(folders[i - 1], part.c_str(), AT_REMOVEDIR);
  }
  ::close(folders[0]);
}

}  // namespace
