#pragma once
// In-memory stand-ins for the platform interfaces, for fuzz targets: no disk,
// no device, no waiting.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/io_port.h"
#include "platform/time_of_day.h"

namespace fuzzing {

// Reads the bytes of a buffer.
class BufferReader final : public platform::ByteReader {
 public:
  explicit BufferReader(std::string bytes) : bytes_(std::move(bytes)) {}
  platform::ByteRead read() override {
    if (next_ >= bytes_.size()) return {platform::ByteRead::Kind::end, 0};
    return {platform::ByteRead::Kind::byte, static_cast<std::uint8_t>(bytes_[next_++])};
  }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
};

// A folder of named files held in memory; new files are refused.
class MemoryFiles final : public platform::FileSystem {
 public:
  void add(std::string name, std::string bytes) { files_[std::move(name)] = std::move(bytes); }
  std::unique_ptr<platform::ByteReader> openRead(const std::string& name) override {
    const auto found = files_.find(name);
    if (found == files_.end()) return nullptr;
    return std::make_unique<BufferReader>(found->second);
  }
  std::unique_ptr<platform::NewFile> createNew(const std::string&) override { return nullptr; }

 private:
  std::map<std::string, std::string> files_;
};

// Opens a port at every address; it takes every write and reads `status`.
class AnyPortAccess final : public platform::PortAccess {
 public:
  explicit AnyPortAccess(std::uint8_t status = 0xFF) : status_(status) {}
  platform::PortOpening open(std::uint16_t) override {
    return {std::make_unique<FixedPort>(status_, writes), {}};
  }
  std::uint64_t writes = 0;

 private:
  class FixedPort final : public platform::IoPort {
   public:
    FixedPort(std::uint8_t status, std::uint64_t& writes) : status_(status), writes_(writes) {}
    void write(std::uint16_t, std::uint8_t) override { ++writes_; }
    std::uint8_t read(std::uint16_t) override { return status_; }

   private:
    std::uint8_t status_;
    std::uint64_t& writes_;
  };
  std::uint8_t status_;
};

// Waits take no time.
class NoWaitClock final : public platform::Clock {
 public:
  void wait(std::uint64_t) override {}
};

class FixedTimeOfDay final : public platform::TimeOfDay {
 public:
  int seconds() override { return 0; }
};

}  // namespace fuzzing
