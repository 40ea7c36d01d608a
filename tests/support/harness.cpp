#include "tests/support/harness.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kornwick-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << bytes;
}

std::string TempFolder::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempFolder::exists(const std::string& name) const {
  return std::filesystem::exists(path_ / name);
}

std::vector<std::string> TempFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Records the accesses of one opened port and forwards them.
class RecordingPort final : public platform::IoPort {
 public:
  RecordingPort(std::vector<PortEvent>& events, std::unique_ptr<platform::IoPort> inner,
                std::uint16_t address)
      : events_(events), inner_(std::move(inner)), address_(address) {}
  ~RecordingPort() override { events_.push_back({PortEvent::Kind::close, address_, 0}); }
  RecordingPort(const RecordingPort&) = delete;
  RecordingPort& operator=(const RecordingPort&) = delete;

  void write(std::uint16_t address, std::uint8_t value) override {
    events_.push_back({PortEvent::Kind::write, address, value});
    if (inner_) inner_->write(address, value);
  }
  std::uint8_t read(std::uint16_t address) override {
    const std::uint8_t value = inner_ ? inner_->read(address) : std::uint8_t{0xFF};
    events_.push_back({PortEvent::Kind::read, address, value});
    return value;
  }

 private:
  std::vector<PortEvent>& events_;
  std::unique_ptr<platform::IoPort> inner_;
  std::uint16_t address_;
};

}  // namespace

platform::PortOpening RecordingPortAccess::open(std::uint16_t dataAddress) {
  for (const auto& refusal : refused_) {
    if (refusal.address == dataAddress) return {nullptr, refusal.reason};
  }
  std::unique_ptr<platform::IoPort> inner;
  std::string description;
  if (inner_ != nullptr) {
    platform::PortOpening opened = inner_->open(dataAddress);
    if (!opened.port) return opened;
    inner = std::move(opened.port);
    description = std::move(opened.description);
  }
  events.push_back({PortEvent::Kind::open, dataAddress, 0});
  return {std::make_unique<RecordingPort>(events, std::move(inner), dataAddress), {},
          std::move(description)};
}

std::vector<std::uint8_t> RecordingPortAccess::writtenValues() const {
  std::vector<std::uint8_t> values;
  for (const auto& e : events) {
    if (e.kind == PortEvent::Kind::write) values.push_back(e.value);
  }
  return values;
}

}  // namespace testsupport
