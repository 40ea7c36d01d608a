// SPDX-License-Identifier: MIT
// Emulated port accesses per second in-process, and a whole 2 KB flash
// write and verify in the programs' access pattern.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "emulator/target/target.h"

namespace {

constexpr std::uint16_t kData = 0x0378;
constexpr std::uint16_t kStatus = 0x0379;

// The programs' byte transfer: a pulse on bit 6 or 7, then per bit MOSI,
// SCK high, (status read), SCK low, with 100-iteration waits between.
class Programmer {
 public:
  explicit Programmer(emulator::Target& target)
      : clock_(target.clock()), port_(target.ports().open(kData).port) {}

  void put(std::uint8_t value) {
    image_ = value;
    port_->write(kData, image_);
  }
  void bitDelay() { clock_.wait(100); }
  void send(std::uint8_t value) {
    put(image_ | 0x40);
    put(image_ & 0xBF);
    for (int bit = 7; bit >= 0; --bit) {
      put(((value >> bit) & 1) != 0 ? (image_ | 0x01) : (image_ & 0xFE));
      bitDelay();
      put(image_ | 0x02);
      bitDelay();
      put(image_ & 0xFD);
    }
    put(image_ & 0xFE);
  }
  std::uint8_t receive() {
    std::uint8_t result = 0;
    put(image_ | 0x80);
    put(image_ & 0x7F);
    for (int bit = 7; bit >= 0; --bit) {
      bitDelay();
      put(image_ | 0x02);
      bitDelay();
      if ((port_->read(kStatus) & 0x80) == 0) result = static_cast<std::uint8_t>(result | (1U << bit));
      put(image_ & 0xFD);
    }
    bitDelay();
    return result;
  }
  void powerUp() {
    put(0x2C);
    clock_.wait(480'000);
    put(0x24);
    bitDelay();
    put(0x10);
    clock_.wait(480'000);
    for (const int b : {0xAC, 0x53, 0x00, 0x00}) send(static_cast<std::uint8_t>(b));
    clock_.wait(480'000);
  }
  void put(int value) { put(static_cast<std::uint8_t>(value)); }

  platform::Clock& clock_;
  std::unique_ptr<platform::IoPort> port_;
  std::uint8_t image_ = 0x24;
};

void BM_PortAccesses(benchmark::State& state) {
  emulator::Target target;
  Programmer p(target);
  p.powerUp();
  std::uint64_t accesses = 0;
  for (auto _ : state) {
    // A flash read instruction: 3 x 27 writes, then 18 writes and 8 reads.
    for (const int b : {0x20, 0x00, 0x10}) p.send(static_cast<std::uint8_t>(b));
    benchmark::DoNotOptimize(p.receive());
    accesses += 3 * 27 + 18 + 8;
  }
  state.counters["accesses/s"] =
      benchmark::Counter(static_cast<double>(accesses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PortAccesses);

void BM_FlashWriteAndVerify2K(benchmark::State& state) {
  for (auto _ : state) {
    emulator::Target target;
    Programmer p(target);
    p.powerUp();
    for (std::uint16_t address = 0; address < 2048; ++address) {
      const auto word = static_cast<std::uint16_t>(address >> 1);
      p.send((address & 1) != 0 ? 0x48 : 0x40);
      p.send(static_cast<std::uint8_t>(word >> 8));
      p.send(static_cast<std::uint8_t>(word));
      p.send(static_cast<std::uint8_t>(address * 7));
      p.clock_.wait(96'000);
    }
    p.powerUp();
    int bad = 0;
    for (std::uint16_t address = 0; address < 2048; ++address) {
      const auto word = static_cast<std::uint16_t>(address >> 1);
      p.send((address & 1) != 0 ? 0x28 : 0x20);
      p.send(static_cast<std::uint8_t>(word >> 8));
      p.send(static_cast<std::uint8_t>(word));
      bad += p.receive() != static_cast<std::uint8_t>(address * 7) ? 1 : 0;
      p.clock_.wait(9'600);
    }
    if (bad != 0 || target.report().breachCount != 0) state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_FlashWriteAndVerify2K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
