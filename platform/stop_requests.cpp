// SPDX-License-Identifier: MIT
#include "platform/stop_requests.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/fatal_signals.h"

namespace platform {

void SystemStopRequests::waiting(bool on) { holdInterrupts(on); }

bool SystemStopRequests::stopRequested() {
  if (interruptKept()) return true;
  // Whatever is waiting on descriptor 0 is taken, until nothing more is
  // there (then it has not ended) or a read gives its end.
  while (!inputEnded_) {
    pollfd input{0, POLLIN, 0};
    const int ready = ::poll(&input, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if ((input.revents & POLLNVAL) != 0) {
      inputEnded_ = true;
      break;
    }
    std::array<char, 256> dropped{};
    const ssize_t n = ::read(0, dropped.data(), dropped.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) inputEnded_ = true;
  }
  return inputEnded_;
}

}  // namespace platform
