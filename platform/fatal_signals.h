// SPDX-License-Identifier: MIT
#pragma once
// What the process does when a signal would end it: every catchable signal
// whose default action ends the process first runs the cleanup actions that
// platform code registered (leave the adapter idle, remove a temporary file),
// then ends the process by that signal's default action, so the parent sees
// the same wait status as without the handler.
//
// Contract for the actions:
// - An action runs inside a signal handler: it may only make
//   async-signal-safe calls (write, ioctl, close, unlink, unlinkat, ...), must
//   not allocate, lock, throw or touch stdio, and gets its one int argument
//   (a descriptor, a slot number) as registered.
// - It runs at most once: the handler takes it out of the table before the
//   call, and a later signal finds it gone. The order of actions is not
//   defined, so no action may rely on another.
// - Register an action as soon as the resource exists and unregister it
//   before the resource is released normally; an action registered but not
//   yet unregistered may run at any moment in between.
// - SIGKILL and SIGSTOP cannot be caught: after SIGKILL nothing runs.
//   A signal the program inherited as ignored (nohup, a shell's background
//   job) stays ignored: it cannot end the run. A handler a runtime installed
//   before main (a sanitizer's SIGSEGV handler) stays in place, and then no
//   action runs for that signal.
// - SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe fails with
//   EPIPE and a write beyond the file-size limit with EFBIG, and the caller
//   reports the failed write instead of the process ending half done.

#include <cstddef>

namespace platform {

using CleanupAction = void (*)(int argument);

// How many actions can be registered at one time.
inline constexpr std::size_t kMaxCleanupActions = 8;

// Installs the handler and the ignored dispositions; later calls do nothing.
// The programs call it before they open anything.
void installFatalSignalHandling();

// Registers an action (and installs the handling if that has not happened).
// Returns a handle for unregisterCleanup, or -1 when the table is full.
int registerCleanup(CleanupAction action, int argument);
// Removes the action of the handle; -1 is accepted and does nothing.
void unregisterCleanup(int handle);

// While interrupts are held, a SIGINT (Ctrl-C) does not end the process:
// it is kept, and interruptKept() tells; a second one while one is kept
// ends the process as usual. For a loop that waits between pieces of work
// and ends cleanly at the user's Ctrl-C. Releasing forgets nothing kept.
void holdInterrupts(bool held);
bool interruptKept();

}  // namespace platform
