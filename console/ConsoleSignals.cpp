#include "console/ConsoleSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "os/SystemIo.h"

namespace Console {

PendingSignals Pending;

namespace {

volatile std::sig_atomic_t WakeFd = -1;      // the self-pipe's write end
volatile std::sig_atomic_t TerminalFd = -1;  // restored by a crash signal
int WakeReadFd = -1;
termios SavedMode{};

// Fatal: a fault, which may repeat at its instruction. Ending: any other
// signal whose default is to end the process; it ends it still, with the
// terminal put back first.
enum class Handling : std::uint8_t { Record, Ignore, Fatal, Ending };

struct HandledSignal {
  int Number;
  Handling How;
  volatile std::sig_atomic_t* Flag;
};

constexpr HandledSignal HandledSignals[] = {
    {SIGINT, Handling::Record, &Pending.Break},
    {SIGTERM, Handling::Record, &Pending.Break},
    {SIGHUP, Handling::Record, &Pending.Break},
    {SIGWINCH, Handling::Record, &Pending.WindowChanged},
    {SIGTSTP, Handling::Record, &Pending.Suspend},
    {SIGCONT, Handling::Record, &Pending.Continued},
    {SIGXFSZ, Handling::Ignore, nullptr},  {SIGPIPE, Handling::Ignore, nullptr},
    {SIGSEGV, Handling::Fatal, nullptr},   {SIGBUS, Handling::Fatal, nullptr},
    {SIGFPE, Handling::Fatal, nullptr},    {SIGILL, Handling::Fatal, nullptr},
    {SIGABRT, Handling::Fatal, nullptr},   {SIGTRAP, Handling::Fatal, nullptr},
    {SIGQUIT, Handling::Ending, nullptr},  {SIGSYS, Handling::Ending, nullptr},
    {SIGXCPU, Handling::Ending, nullptr},  {SIGUSR1, Handling::Ending, nullptr},
    {SIGUSR2, Handling::Ending, nullptr},  {SIGALRM, Handling::Ending, nullptr},
    {SIGVTALRM, Handling::Ending, nullptr}, {SIGPROF, Handling::Ending, nullptr},
};

struct sigaction PreviousActions[std::size(HandledSignals)];

void OnRecordedSignal(int number) {
  const int savedErrno = errno;
  for (const HandledSignal& handled : HandledSignals)
    if (handled.Number == number && handled.Flag != nullptr) *handled.Flag = 1;
  const int fd = WakeFd;
  const char byte = 0;
  // A plain write: only async-signal-safe calls belong in a handler.
  if (fd >= 0 && write(fd, &byte, 1) < 0) {
    // A full pipe already wakes the main flow.
  }
  errno = savedErrno;
}

// Puts the terminal back, then lets the signal take its previous course: a
// fault returns and repeats under that handling (a sanitizer's report, or the
// default core dump); a sent signal, or one that only ends, is raised again.
void OnFatalSignal(int number, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const int fd = TerminalFd;
  // Straight to the system: the checked layer and its seam are no place for
  // a handler.
  if (fd >= 0) tcsetattr(fd, TCSANOW, &SavedMode);
  bool fault = false;
  for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
    if (HandledSignals[i].Number != number) continue;
    sigaction(number, &PreviousActions[i], nullptr);
    fault = HandledSignals[i].How == Handling::Fatal;
  }
  if (!fault || info == nullptr || info->si_code <= 0) raise(number);
  errno = savedErrno;
}

struct sigaction ActionFor(Handling how) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  switch (how) {
    case Handling::Record:
      action.sa_handler = OnRecordedSignal;
      action.sa_flags = SA_RESTART;
      break;
    case Handling::Ignore:
      action.sa_handler = SIG_IGN;  // a full disk or a closed pipe shows as a failed write
      break;
    case Handling::Fatal:
    case Handling::Ending:
      action.sa_sigaction = OnFatalSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // on the alternate stack if one is set
      break;
  }
  return action;
}

}  // namespace

bool InstallSignals(int terminalFd, const termios& saved) {
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  Pending.Break = 0;
  Pending.WindowChanged = 0;
  Pending.Suspend = 0;
  Pending.Continued = 0;
  SavedMode = saved;
  TerminalFd = terminalFd;
  WakeReadFd = wake[0];
  WakeFd = wake[1];
  for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
    const HandledSignal& handled = HandledSignals[i];
    // One the parent chose to ignore stays ignored.
    if (handled.How == Handling::Ending &&
        sigaction(handled.Number, nullptr, &PreviousActions[i]) == 0 &&
        PreviousActions[i].sa_handler == SIG_IGN)
      continue;
    const struct sigaction action = ActionFor(handled.How);
    sigaction(handled.Number, &action, &PreviousActions[i]);
  }
  return true;
}

void RestoreSignals() {
  for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
    sigaction(HandledSignals[i].Number, &PreviousActions[i], nullptr);
  TerminalFd = -1;
  const int write = WakeFd;
  WakeFd = -1;
  if (write >= 0) Os::SystemIo::Close(write, Os::SystemIo::Channel::Terminal);
  if (WakeReadFd >= 0) Os::SystemIo::Close(WakeReadFd, Os::SystemIo::Channel::Terminal);
  WakeReadFd = -1;
}

int WakeDescriptor() { return WakeReadFd; }

void DrainWake() {
  char bytes[16];
  while (WakeReadFd >= 0 &&
         Os::SystemIo::ReadSome(WakeReadFd, bytes, sizeof bytes, Os::SystemIo::Channel::Terminal).Done > 0) {
  }
}

void StopAsSuspended() {
  struct sigaction fallback {};
  sigemptyset(&fallback.sa_mask);
  fallback.sa_handler = SIG_DFL;
  struct sigaction ours {};
  sigaction(SIGTSTP, &fallback, &ours);
  // Unblocked and at its default, a raised SIGTSTP stops the process before
  // raise returns.
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace Console
