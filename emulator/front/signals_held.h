// SPDX-License-Identifier: MIT
#pragma once
// A system call runs whole before a signal's handler does. An emulated
// device call runs the adapter and the chip model in the program's own
// process, so without this a handler's own call (the programs leave the
// adapter idle from theirs) could land in the middle of a model step: a
// write counted but not yet stored, a request half sent. While one of these
// lives, every signal waits, and is taken when it ends.

#include <signal.h>

namespace emulator {

class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace emulator
