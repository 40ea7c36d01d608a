// SPDX-License-Identifier: MIT
#include "emulator/launcher/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "emulator/chip/records.h"
#include "emulator/chip/vcd.h"

namespace emulator::launcher {

namespace {

namespace fs = std::filesystem;

// A VCD starts with one of its header's keywords.
bool looksLikeVcd(const std::string& start) {
  std::size_t at = start.find_first_not_of(" \t\r\n");
  if (at == std::string::npos) return true;  // empty or blank: nothing to lose
  for (const char* keyword : {"$date", "$version", "$timescale", "$comment", "$scope", "$var"}) {
    if (start.compare(at, std::strlen(keyword), keyword) == 0) return true;
  }
  return false;
}

// What stands against writing the trace over an existing file; empty when
// nothing does or the file does not exist.
std::string existingProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::string{} : errorText();
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = errorText();
  } else if (!S_ISREG(st.st_mode)) {
    problem = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
  } else {
    std::array<char, 64> start{};
    const ssize_t n = ::read(fd, start.data(), start.size());
    if (n < 0) {
      problem = errorText();
    } else if (!looksLikeVcd(std::string(start.data(), static_cast<std::size_t>(n)))) {
      problem = "the file exists and is not a VCD trace";
    }
  }
  ::close(fd);
  return problem;
}

std::vector<TraceEvent> readEvents(const std::string& path) {
  std::vector<TraceEvent> events;
  std::ifstream in(path, std::ios::binary);
  TraceEvent e{};
  while (in.read(reinterpret_cast<char*>(&e), sizeof e)) events.push_back(e);
  // Several processes of one run append in flushes; order them by time.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  // A flush from a signal handler may write some events twice.
  events.erase(std::unique(events.begin(), events.end(),
                           [](const auto& a, const auto& b) {
                             return a.time == b.time && a.data == b.data && a.miso == b.miso && a.led == b.led;
                           }),
               events.end());
  return events;
}

// The path with symbolic links of its existing part resolved, or as an
// absolute path where that cannot be done.
fs::path resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (!ec) return p;
  p = fs::absolute(path, ec);
  return ec ? fs::path(path).lexically_normal() : p.lexically_normal();
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return resolved(a) == resolved(b);
}

std::optional<TraceFile> TraceFile::open(const std::string& path, std::string& error) {
  std::string problem = existingProblem(path);
  std::optional<NewFile> file;
  if (problem.empty()) file = NewFile::create(path, problem);
  if (!file) {
    error = "at90s-emu: cannot write the trace " + path + ": " + problem;
    return std::nullopt;
  }
  return TraceFile(std::move(*file));
}

bool TraceFile::finish(const std::string& eventsPath, int eventsError, std::uint64_t end, std::string& error) {
  if (eventsError != 0) {
    error = "at90s-emu: cannot write the trace " + file_.path() + ": its events were lost: " +
            std::strerror(eventsError);
    return false;
  }
  std::ostringstream vcd;
  VcdWriter writer(vcd);
  writer.begin(0, true);
  for (const TraceEvent& e : readEvents(eventsPath)) writer.change(e);
  writer.end(end);
  std::string problem;
  if (!file_.write(vcd.str(), problem) || !file_.commit(true, problem)) {
    error = "at90s-emu: cannot write the trace " + file_.path() + ": " + problem;
    return false;
  }
  return true;
}

}  // namespace emulator::launcher
