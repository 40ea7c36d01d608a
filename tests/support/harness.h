#pragma once
// Test doubles for the platform interfaces: a scripted console, a counting
// clock, a scripted time of day, a recording port and temporary folders.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/io_port.h"
#include "platform/system.h"
#include "platform/time_of_day.h"

namespace testsupport {

// Names parameterised cases by their `name` field:
// INSTANTIATE_TEST_SUITE_P(X, Y, testing::Values(...), testsupport::CaseName{}).
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

// Reads the bytes of a string; a read error comes instead of the byte at
// `errorAt` when it is within the string.
class StringReader final : public platform::ByteReader {
 public:
  explicit StringReader(std::string bytes, std::size_t errorAt = std::string::npos)
      : bytes_(std::move(bytes)), errorAt_(errorAt) {}
  platform::ByteRead read() override {
    if (next_ == errorAt_) return {platform::ByteRead::Kind::error, 0};
    if (next_ >= bytes_.size()) return {platform::ByteRead::Kind::end, 0};
    return {platform::ByteRead::Kind::byte, static_cast<std::uint8_t>(bytes_[next_++])};
  }
  std::size_t consumed() const { return next_; }

 private:
  std::string bytes_;
  std::size_t errorAt_;
  std::size_t next_ = 0;
};

// A folder under the system's temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names of the entries of the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// A console whose keyboard is a script and whose screen is a string.
class ScriptedConsole {
 public:
  explicit ScriptedConsole(std::string keyboard = {},
                           platform::Encoding encoding = platform::Encoding::utf8)
      : in_(std::move(keyboard)), console_(in_, out_, encoding) {}
  platform::Console& console() { return console_; }
  std::string output() const { return out_.str(); }

 private:
  std::istringstream in_;
  std::ostringstream out_;
  platform::Console console_;
};

// Counts the iterations waited; each wait is kept.
class CountingClock final : public platform::Clock {
 public:
  void wait(std::uint64_t iterations) override {
    waits.push_back(iterations);
    total += iterations;
  }
  std::vector<std::uint64_t> waits;
  std::uint64_t total = 0;
};

// Answers the seconds of a script, the last one again once it runs out.
class ScriptedTimeOfDay final : public platform::TimeOfDay {
 public:
  explicit ScriptedTimeOfDay(std::vector<int> seconds = {0}) : seconds_(std::move(seconds)) {}
  int seconds() override {
    const int s = seconds_[next_ < seconds_.size() ? next_ : seconds_.size() - 1];
    ++next_;
    return s;
  }
  std::size_t readings() const { return next_; }

 private:
  std::vector<int> seconds_;
  std::size_t next_ = 0;
};

struct PortEvent {
  enum class Kind : std::uint8_t { open, write, read, close };
  Kind kind;
  std::uint16_t address;
  std::uint8_t value;
  bool operator==(const PortEvent&) const = default;
};

// Records every open, write, read and close. Opens succeed for every address
// (the port reads all ones) unless the address is refused, or are forwarded
// to an inner port access when one is given.
class RecordingPortAccess final : public platform::PortAccess {
 public:
  explicit RecordingPortAccess(platform::PortAccess* inner = nullptr) : inner_(inner) {}
  platform::PortOpening open(std::uint16_t dataAddress) override;

  void refuse(std::uint16_t address, std::string reason) {
    refused_.push_back({address, std::move(reason)});
  }
  // The values written, in order (all addresses).
  std::vector<std::uint8_t> writtenValues() const;
  std::vector<PortEvent> events;

 private:
  struct Refusal {
    std::uint16_t address;
    std::string reason;
  };
  platform::PortAccess* inner_;
  std::vector<Refusal> refused_;
};

// A platform::System made of the doubles above, files in a temporary folder.
struct Machine {
  explicit Machine(std::string keyboard = {}, platform::PortAccess* ports = nullptr,
                   platform::Clock* clock = nullptr)
      : screen(std::move(keyboard)),
        files(folder.path().string()),
        recorder(ports),
        system{screen.console(), files, recorder, clock ? *clock : counting, timeOfDay} {}

  TempFolder folder;
  ScriptedConsole screen;
  platform::PosixFileSystem files;
  RecordingPortAccess recorder;
  CountingClock counting;
  ScriptedTimeOfDay timeOfDay;
  platform::System system;
};

}  // namespace testsupport
