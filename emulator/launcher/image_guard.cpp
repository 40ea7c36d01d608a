// SPDX-License-Identifier: MIT
#include "emulator/launcher/image_guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "emulator/chip/image.h"
#include "platform/printable_text.h"

namespace emulator::launcher {

namespace {

constexpr int kUsageStatus = 2;

// The slot the SIGBUS handler reads: the mapping's bounds and its line,
// written before the bounds are published.
struct Guard {
  std::atomic<const char*> begin{nullptr};
  std::atomic<const char*> end{nullptr};
  std::array<char, 8192> message{};
  std::size_t length = 0;
};
Guard guard;

// Async-signal-safe: write and _exit. A fault elsewhere gets the default
// action back and happens again when the handler returns.
void onBusError(int, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  const char* begin = guard.begin.load();
  if (begin != nullptr && at >= begin && at < guard.end.load()) {
    [[maybe_unused]] const ssize_t n = ::write(2, guard.message.data(), guard.length);
    ::_exit(kUsageStatus);
  }
  ::signal(SIGBUS, SIG_DFL);
}

}  // namespace

std::string cutShortMessage(const std::string& path) {
  return "at90s-emu: the image " + platform::printableText(path) +
         " was cut short while the run used it (a chip image is " + std::to_string(sizeof(ImageFile)) +
         " bytes)";
}

void guardImageMapping(const void* map, std::size_t size, const std::string& path) {
  const std::string line = cutShortMessage(path) + "\n";
  guard.length = std::min(line.size(), guard.message.size());
  std::memcpy(guard.message.data(), line.data(), guard.length);
  const char* begin = static_cast<const char*>(map);
  guard.end.store(begin + size);
  guard.begin.store(begin);
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

void unguardImageMapping() {
  guard.begin.store(nullptr);
  ::signal(SIGBUS, SIG_DFL);
}

}  // namespace emulator::launcher
