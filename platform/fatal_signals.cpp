// SPDX-License-Identifier: MIT
#include "platform/fatal_signals.h"

#include <signal.h>

#include <array>
#include <atomic>

namespace platform {

namespace {

struct CleanupSlot {
  std::atomic<bool> taken{false};
  std::atomic<int> argument{0};
  std::atomic<CleanupAction> action{nullptr};
};
static_assert(std::atomic<CleanupAction>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// The process-wide table the handler reads: a signal can only reach the
// program's resources through such a slot.
std::array<CleanupSlot, kMaxCleanupActions> cleanupSlots;
std::atomic<bool> handlingInstalled{false};
// The slots of holdInterrupts: whether a SIGINT is kept instead of ending
// the process, and whether one was.
std::atomic<bool> interruptsHeld{false};
std::atomic<bool> interruptWasKept{false};

// Signals whose default action ends the process (terminate or core) and
// that can be caught; SIGPIPE and SIGXFSZ are ignored instead.
constexpr std::array kEndingSignals = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};
constexpr std::array kIgnoredSignals = {SIGPIPE, SIGXFSZ};

void runCleanupActions() {
  for (CleanupSlot& slot : cleanupSlots) {
    const CleanupAction action = slot.action.exchange(nullptr);
    if (action != nullptr) action(slot.argument.load());
  }
}

extern "C" void endBySignal(int signalNumber) {
  if (signalNumber == SIGINT && interruptsHeld.load() && !interruptWasKept.exchange(true)) return;
  runCleanupActions();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signalNumber, &fallback, nullptr);
  // The signal is blocked while its handler runs: raise it, then unblock it,
  // so the default action happens here and now.
  ::raise(signalNumber);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signalNumber);
  ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

template <typename Each>
void forEachEndingSignal(Each each) {
  for (const int s : kEndingSignals) each(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

// Only a signal that would end the process is taken over. One inherited as
// ignored (nohup's SIGHUP, a shell's background job's SIGINT) cannot end the
// run, so it stays ignored and the run goes on as the caller asked; a
// handler a runtime installed before main (a sanitizer's) stays too.
bool noHandlerYet(int signalNumber) {
  struct sigaction current {};
  return ::sigaction(signalNumber, nullptr, &current) == 0 &&
         (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

}  // namespace

void installFatalSignalHandling() {
  if (handlingInstalled.exchange(true)) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : kIgnoredSignals) ::sigaction(s, &ignore, nullptr);

  struct sigaction action {};
  action.sa_handler = endBySignal;
  // Every signal of the handler is blocked while it runs, so the actions run
  // through once even when several signals come together.
  sigemptyset(&action.sa_mask);
  forEachEndingSignal([&](int s) { sigaddset(&action.sa_mask, s); });
  forEachEndingSignal([&](int s) {
    if (noHandlerYet(s)) ::sigaction(s, &action, nullptr);
  });
}

int registerCleanup(CleanupAction action, int argument) {
  installFatalSignalHandling();
  for (std::size_t i = 0; i < cleanupSlots.size(); ++i) {
    CleanupSlot& slot = cleanupSlots[i];
    if (slot.taken.exchange(true)) continue;
    slot.argument.store(argument);
    slot.action.store(action);
    return static_cast<int>(i);
  }
  return -1;
}

void unregisterCleanup(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= cleanupSlots.size()) return;
  CleanupSlot& slot = cleanupSlots[static_cast<std::size_t>(handle)];
  slot.action.store(nullptr);
  slot.taken.store(false);
}

void holdInterrupts(bool held) { interruptsHeld.store(held); }

bool interruptKept() { return interruptWasKept.load(); }

}  // namespace platform
