// SPDX-License-Identifier: MIT
#pragma once
// Runs the at90s-emu launcher as a process for the front's and launcher's
// tests: with the plain ppdev probe as the command, or a shell command line.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace emutest {

inline const std::string kLauncher = AT90S_EMU_LAUNCHER;
inline const std::string kProbe = AT90S_EMU_PROBE;
inline const std::string kFront = AT90S_EMU_FRONT;


inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One launcher run: its standard output through a pipe, its standard error
// in a file.
class Launch {
 public:
  // `inChild` runs in the launcher's process just before it starts.
  Launch(const testsupport::TempFolder& folder, std::vector<std::string> args,
         const std::string& name = "run", const std::function<void()>& inChild = {},
         const std::string& program = kLauncher)
      : errPath_((folder.path() / (name + ".err")).string()) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fds[1], 1);
      ::dup2(err, 2);
      if (inChild) inChild();
      ::execv(argv[0], argv.data());
      ::_exit(126);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Launch() {
    if (pid_ > 0 && !finished_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  // The next line of standard output, without its end.
  std::string line() {
    std::string text;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  // Waits for the launcher; its exit code.
  int finish() {
    char buffer[512];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) rest_.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits for the launcher alone (its command may still hold the output);
  // its exit code, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& out() const { return rest_; }
  pid_t pid() const { return pid_; }
  std::string err() const { return slurp(errPath_); }

 private:
  std::string errPath_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool finished_ = false;
  std::string rest_;
};

// ASAN_OPTIONS for a program the front is preloaded into: one built with
// AddressSanitizer must not insist on its runtime being the first library
// loaded. The options in force are kept.
inline std::string asanOptionsUnderTheFront() {
  std::string asan = "verify_asan_link_order=0";
  if (const char* old = std::getenv("ASAN_OPTIONS"); old != nullptr && *old != '\0') {
    asan = std::string(old) + ":" + asan;
  }
  return asan;
}

struct Outcome {
  int status = -1;
  std::string out;     // standard output and error together
  std::string report;  // the launcher's report
};

// A shell command line under the launcher with `options`, run in `folder`,
// its report in the folder's report.txt (removed first).
inline Outcome runUnderLauncher(const testsupport::TempFolder& folder, const std::string& options,
                                const std::string& command) {
  const std::string reportPath = (folder.path() / "report.txt").string();
  std::remove(reportPath.c_str());
  const std::string line = "cd '" + folder.path().string() + "' && ASAN_OPTIONS='" +
                           asanOptionsUnderTheFront() + "' '" + kLauncher + "' --report '" + reportPath +
                           "' " + options + " -- " + command + " 2>&1";
  Outcome r;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (folder.exists("report.txt")) r.report = folder.read("report.txt");
  return r;
}

class LaunchTest : public testing::Test {
 protected:
  void SetUp() override { ::setenv("ASAN_OPTIONS", asanOptionsUnderTheFront().c_str(), 1); }
  std::string image(const std::string& name = "chip.img") const {
    return (folder.path() / name).string();
  }
  testsupport::TempFolder folder;
};

// Ends a launcher that would block, so a test fails instead of hanging: a
// child setup step that arms a 10 s alarm, then runs `more`.
inline std::function<void()> withDeadline(std::function<void()> more = {}) {
  return [more] {
    ::alarm(10);
    if (more) more();
  };
}

}  // namespace emutest
