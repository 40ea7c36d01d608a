// SPDX-License-Identifier: MIT
#include "emulator/launcher/trace_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "emulator/chip/records.h"
#include "emulator/chip/vcd.h"

namespace emulator::launcher {

namespace {

// A VCD starts with one of its header's keywords.
bool looksLikeVcd(const std::string& start) {
  std::size_t at = start.find_first_not_of(" \t\r\n");
  if (at == std::string::npos) return true;  // empty or blank: nothing to lose
  for (const char* keyword : {"$date", "$version", "$timescale", "$comment", "$scope", "$var"}) {
    if (start.compare(at, std::strlen(keyword), keyword) == 0) return true;
  }
  return false;
}

// An existing trace may be replaced, nothing else.
std::string traceCheck(std::string_view start) {
  return looksLikeVcd(std::string(start)) ? std::string{} : "the file exists and is not a VCD trace";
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

}  // namespace

std::optional<TraceFile> TraceFile::open(const std::string& path, std::string& error) {
  std::string problem;
  std::optional<OutputFile> file = OutputFile::open(path, traceCheck, problem);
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
  if (!file_.write(vcd.str(), problem) || !file_.commit(problem)) {
    error = "at90s-emu: cannot write the trace " + file_.path() + ": " + problem;
    return false;
  }
  return true;
}

}  // namespace emulator::launcher
