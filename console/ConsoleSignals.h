#pragma once
// The signals the console takes. Handlers only record, in these flags and a
// byte on a self-pipe that wakes a wait for keys; the console acts on them
// in its own flow.
#include <termios.h>

#include <csignal>

namespace Console {

struct PendingSignals {
  volatile std::sig_atomic_t Break = 0;          // SIGINT, SIGTERM, SIGHUP
  volatile std::sig_atomic_t WindowChanged = 0;  // SIGWINCH
  volatile std::sig_atomic_t Suspend = 0;        // SIGTSTP
  volatile std::sig_atomic_t Continued = 0;      // SIGCONT
};

extern PendingSignals Pending;

// Installs the handling for a console on terminalFd, whose mode before the
// console is saved; a crash or an ending signal puts that mode back first.
// False when the self-pipe cannot be made; nothing is installed then.
bool InstallSignals(int terminalFd, const termios& saved);
// Puts back the handling found at the install and closes the self-pipe.
void RestoreSignals();
// The self-pipe's read end, ready when a handler has recorded something.
int WakeDescriptor();
void DrainWake();
// Stops the process as SIGTSTP would by default, and returns once it is
// continued, with the console's handling in place again.
void StopAsSuspended();

}  // namespace Console
