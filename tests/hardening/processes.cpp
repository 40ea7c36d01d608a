// SPDX-License-Identifier: MIT
#include "tests/hardening/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <fstream>
#include <iterator>
#include <sstream>

namespace hardening {

namespace {

// In the sanitizer build the programs carry AddressSanitizer, whose runtime
// then is not the first library when the launcher preloads its front.
void allowPreloadBeforeSanitizer() {
  constexpr std::string_view option = "verify_asan_link_order=0";
  const char* old = std::getenv("ASAN_OPTIONS");
  std::string options = old != nullptr ? old : "";
  if (options.find(option) != std::string::npos) return;
  options += (options.empty() ? "" : ":") + std::string(option);
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                 const std::string& inputFile, const std::string& outputFile, int outputFd) {
  allowPreloadBeforeSanitizer();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    // A job started at a terminal takes every signal as by default, even
    // when these tests run where some are ignored or held (a background job
    // of a shell without job control ignores SIGINT and SIGQUIT).
    for (const int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int in = open(inputFile.c_str(), O_RDONLY);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(outputFd >= 0 ? outputFd : out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    close(in);
    close(out);
    if (outputFd > STDERR_FILENO) close(outputFd);
    execv(args[0], args.data());
    _exit(127);
  }
  // Also from this side, so that a signal sent at once reaches the group.
  if (pid_ > 0) setpgid(pid_, pid_);
}

Process::~Process() {
  if (pid_ > 0 && !ended_) {
    kill(-pid_, SIGKILL);
    wait();
  }
}

void Process::signalGroup(int signal) const {
  if (pid_ > 0 && !ended_) kill(-pid_, signal);
}

pid_t Process::firstChild() const {
  std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                         "/children");
  long child = 0;
  if (children >> child) return static_cast<pid_t>(child);
  return 0;
}

int Process::wait() {
  if (ended_) return status_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::uint64_t nowNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void sleepNanoseconds(std::uint64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000ULL);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000ULL);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string reportValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  std::string value;
  const std::string prefix = key + ": ";
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) value = line.substr(prefix.size());
  }
  return value;
}

}  // namespace hardening
