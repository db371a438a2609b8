#include "console/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/FileLock.h"
#include "console/KeyDecoder.h"
#include "console/LineEditor.h"
#include "console/ScreenModel.h"

// Terminal output, besides the code page glyphs:
//   CR, LF, BS, BEL     as written (output processing is off)
//   CR LF               after a character in the last column
//   ESC [ H ESC [ 2 J   clear the screen
//   ESC [ row ; col H   place the cursor
// Nothing is sent at start and no colours are set.

namespace Console {

namespace {

// The terminal's interrupt moves to Ctrl-\, so that Ctrl-C comes as key 3.
constexpr cc_t BreakKey = 0x1C;
constexpr int BreakStatus = 255;
constexpr std::string_view BreakEcho = "^C\r\n";
constexpr std::uint8_t UsualEraseCode = 127;

// Shared with the signal handlers, which only record.
volatile std::sig_atomic_t BreakPending = 0;
volatile std::sig_atomic_t WindowChanged = 0;
volatile std::sig_atomic_t WakeFd = -1;      // the self-pipe's write end
volatile std::sig_atomic_t TerminalFd = -1;  // restored by a crash signal
termios SavedMode{};

// Fatal: a fault, which may repeat at its instruction. Ending: any other
// signal whose default is to end the process; it ends it still, with the
// terminal put back first.
enum class Handling : std::uint8_t { Break, Resize, Ignore, Fatal, Ending };

struct HandledSignal {
  int Number;
  Handling How;
};

constexpr HandledSignal HandledSignals[] = {
    {SIGINT, Handling::Break},   {SIGTERM, Handling::Break}, {SIGHUP, Handling::Break},
    {SIGWINCH, Handling::Resize}, {SIGXFSZ, Handling::Ignore}, {SIGPIPE, Handling::Ignore},
    {SIGSEGV, Handling::Fatal},  {SIGBUS, Handling::Fatal},  {SIGFPE, Handling::Fatal},
    {SIGILL, Handling::Fatal},   {SIGABRT, Handling::Fatal},  {SIGTRAP, Handling::Fatal},
    {SIGQUIT, Handling::Ending}, {SIGSYS, Handling::Ending},  {SIGXCPU, Handling::Ending},
    {SIGUSR1, Handling::Ending}, {SIGUSR2, Handling::Ending}, {SIGALRM, Handling::Ending},
    {SIGVTALRM, Handling::Ending}, {SIGPROF, Handling::Ending},
};

struct sigaction PreviousActions[std::size(HandledSignals)];

struct KeyQueue {
  std::uint8_t Codes[256] = {};
  std::size_t First = 0;
  std::size_t Count = 0;
};

struct TerminalState {
  bool Open = false;
  int Fd = -1;
  int WakeRead = -1;
  int WakeWrite = -1;
  std::uint8_t EraseCode = UsualEraseCode;
  ScreenModel Screen;
  std::string Output;
  // Bytes read and not yet decoded: at most a partial sequence between reads.
  std::uint8_t Raw[64] = {};
  std::size_t RawCount = 0;
  std::int64_t RawSince = 0;  // when the last of them came, in ms
  KeyQueue Keys;
  bool InputEnded = false;
  LineEditor Editor;
};

TerminalState State;

// --- Signals -----------------------------------------------------------------

void OnBreakSignal(int) {
  const int savedErrno = errno;
  BreakPending = 1;
  FileLock::StopWaiting = 1;  // a desk waiting for another desk's lock ends too
  const int fd = WakeFd;
  const char byte = 0;
  if (fd >= 0 && write(fd, &byte, 1) < 0) {
    // A full pipe already wakes the main flow.
  }
  errno = savedErrno;
}

void OnWindowChange(int) { WindowChanged = 1; }

// Puts the terminal back, then lets the signal take its previous course: a
// fault returns and repeats under that handling (a sanitizer's report, or the
// default core dump); a sent signal, or one that only ends, is raised again.
void OnFatalSignal(int number, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const int fd = TerminalFd;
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

void InstallSignals() {
  for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    switch (HandledSignals[i].How) {
      case Handling::Break:
        action.sa_handler = OnBreakSignal;
        action.sa_flags = SA_RESTART;
        break;
      case Handling::Resize:
        action.sa_handler = OnWindowChange;
        action.sa_flags = SA_RESTART;
        break;
      case Handling::Ignore:
        action.sa_handler = SIG_IGN;  // a full disk or a closed pipe shows as a failed write
        break;
      case Handling::Ending:
        // One the parent chose to ignore stays ignored.
        if (sigaction(HandledSignals[i].Number, nullptr, &PreviousActions[i]) == 0 &&
            PreviousActions[i].sa_handler == SIG_IGN)
          continue;
        [[fallthrough]];
      case Handling::Fatal:
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // on the alternate stack if one is set
        break;
    }
    sigaction(HandledSignals[i].Number, &action, &PreviousActions[i]);
  }
}

void RestoreSignals() {
  for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
    sigaction(HandledSignals[i].Number, &PreviousActions[i], nullptr);
  }
}

// --- Terminal mode and size --------------------------------------------------

termios RawMode(termios mode) {
  // Keys one by one and unechoed: the console echoes what it accepts itself.
  // IEXTEN off, or the driver would take Ctrl-V and Ctrl-O for itself.
  mode.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  // ISIG stays on, so one key still breaks into a program busy writing; but
  // the interrupt is Ctrl-\, and quit and suspend are off, so Ctrl-C and
  // Ctrl-Z come as keys 3 and 26.
  mode.c_lflag |= ISIG;
  mode.c_cc[VINTR] = BreakKey;
  mode.c_cc[VQUIT] = _POSIX_VDISABLE;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  // No flow control: Ctrl-S and Ctrl-Q are editing keys.
  mode.c_iflag &= ~(IXON | IXOFF);
  // Enter comes as 13 and Ctrl-J as 10, untranslated.
  mode.c_iflag &= ~(ICRNL | INLCR | IGNCR);
  // All eight bits, for UTF-8 input.
  mode.c_iflag &= ~ISTRIP;
  // Output goes out as rendered: a line feed keeps the column.
  mode.c_oflag &= ~OPOST;
  // A read returns as soon as one byte is there, with no timer.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

void ReadWindowSize() {
  winsize size{};
  if (State.Fd >= 0 && ioctl(State.Fd, TIOCGWINSZ, &size) == 0) {
    ResizeWindow(State.Screen, size.ws_col, size.ws_row);
  }
}

void FollowWindowSize() {
  if (WindowChanged == 0) return;
  WindowChanged = 0;
  ReadWindowSize();
}

// --- Output ------------------------------------------------------------------

// One write for everything queued. Console writes never fail: what the
// terminal refuses is dropped.
void SendOutput() {
  std::size_t sent = 0;
  while (State.Fd >= 0 && sent < State.Output.size()) {
    const ssize_t n = write(State.Fd, State.Output.data() + sent, State.Output.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  State.Output.clear();
}

// --- Keys --------------------------------------------------------------------

std::int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PushKey(std::uint8_t code) {
  KeyQueue& keys = State.Keys;
  keys.Codes[(keys.First + keys.Count) % std::size(keys.Codes)] = code;
  ++keys.Count;
}

std::uint8_t PopKey() {
  KeyQueue& keys = State.Keys;
  const std::uint8_t code = keys.Codes[keys.First];
  keys.First = (keys.First + 1) % std::size(keys.Codes);
  --keys.Count;
  return code;
}

void DiscardKeys() {
  State.Keys = {};
  State.RawCount = 0;
  if (State.Fd >= 0) tcflush(State.Fd, TCIFLUSH);
}

void DrainWakePipe() {
  char bytes[16];
  while (State.WakeRead >= 0 && read(State.WakeRead, bytes, sizeof bytes) > 0) {
  }
}

// Moves every whole key in the raw bytes to the queue. A partial sequence
// stays until more bytes come or its Esc wait is over.
void DecodeRaw() {
  while (State.RawCount > 0 && State.Keys.Count + 2 <= std::size(State.Keys.Codes)) {
    const bool waitOver = State.InputEnded || State.RawCount == sizeof State.Raw ||
                          NowMs() - State.RawSince >= EscapeWaitMs;
    const DecodedKey key = DecodeKey({State.Raw, State.RawCount}, waitOver, State.EraseCode);
    if (key.Status == DecodeStatus::NeedMore) return;
    for (std::uint8_t i = 0; i < key.Count; ++i) PushKey(key.Codes[i]);
    const std::size_t used = std::clamp<std::size_t>(key.Used, 1, State.RawCount);
    std::memmove(State.Raw, State.Raw + used, State.RawCount - used);
    State.RawCount -= used;
  }
}

void ReadTerminal() {
  const std::size_t room = sizeof State.Raw - State.RawCount;
  if (room == 0) return;
  const ssize_t n = read(State.Fd, State.Raw + State.RawCount, room);
  if (n > 0) {
    State.RawCount += static_cast<std::size_t>(n);
    State.RawSince = NowMs();
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    State.InputEnded = true;  // hung up (EIO) or gone: nothing more will come
  }
}

// Waits up to timeoutMs (-1: no limit) for the terminal or the self-pipe, and
// reads what the terminal has.
void WaitAndRead(int timeoutMs) {
  if (State.Fd < 0) {
    State.InputEnded = true;
    return;
  }
  pollfd fds[2] = {{State.Fd, POLLIN, 0}, {State.WakeRead, POLLIN, 0}};
  const int ready = poll(fds, 2, timeoutMs);
  if (ready < 0) {
    if (errno != EINTR) State.InputEnded = true;  // never spin on a poll that cannot work
    return;
  }
  if (fds[1].revents != 0) DrainWakePipe();
  if ((fds[0].revents & POLLIN) != 0) {
    ReadTerminal();
  } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    State.InputEnded = true;
  }
}

// Fills the key queue. Returns once a key code waits, a break or the end of
// input is pending, or timeoutMs (-1: no limit, 0: look once) has passed.
void PumpKeys(int timeoutMs) {
  const std::int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  bool looked = false;
  for (;;) {
    DecodeRaw();
    if (State.Keys.Count > 0 || BreakPending != 0 || State.InputEnded) return;
    const std::int64_t now = NowMs();
    std::int64_t wait = -1;
    if (deadline >= 0) {
      if (looked && now >= deadline) return;
      wait = std::max<std::int64_t>(0, deadline - now);
    }
    // A partial sequence waits no longer than the rest of its Esc wait.
    if (State.RawCount > 0) {
      const std::int64_t rest = std::max<std::int64_t>(0, State.RawSince + EscapeWaitMs - now);
      wait = wait < 0 ? rest : std::min(wait, rest);
    }
    looked = true;
    WaitAndRead(static_cast<int>(wait));
  }
}

// The break, and the end of terminal input, end the program the same way.
[[noreturn]] void EndAsBreak() {
  BreakPending = 0;
  DiscardKeys();
  DrainWakePipe();
  Write(BreakEcho);
  EndProcess(BreakStatus);
}

}  // namespace

bool Start() {
  if (State.Open) return true;
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  termios mode{};
  if (isatty(fd) == 0 || tcgetattr(fd, &mode) != 0) {
    close(fd);
    return false;
  }
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }

  SavedMode = mode;
  TerminalFd = fd;
  WakeFd = wake[1];
  InstallSignals();
  // TCSANOW: keys typed ahead of the start are kept.
  const termios raw = RawMode(mode);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    RestoreSignals();
    TerminalFd = -1;
    WakeFd = -1;
    close(wake[0]);
    close(wake[1]);
    close(fd);
    return false;
  }

  State.Open = true;
  State.Fd = fd;
  State.WakeRead = wake[0];
  State.WakeWrite = wake[1];
  State.EraseCode = mode.c_cc[VERASE] == _POSIX_VDISABLE ? UsualEraseCode : mode.c_cc[VERASE];
  State.Screen = {};
  ReadWindowSize();
  State.InputEnded = false;

  // A return from main or a stray exit() restores the terminal too.
  static bool closeAtExit = false;
  if (!closeAtExit) closeAtExit = std::atexit(Close) == 0;
  return true;
}

void ClearScreen() {
  FollowWindowSize();
  RenderClear(State.Screen, State.Output);
}

void SetCursor(std::uint8_t column, std::uint8_t row) {
  FollowWindowSize();
  RenderSetCursor(State.Screen, column, row, State.Output);
}

std::uint8_t CursorColumn() {
  FollowWindowSize();
  return static_cast<std::uint8_t>(State.Screen.Column);
}

std::uint8_t CursorRow() {
  FollowWindowSize();
  return static_cast<std::uint8_t>(State.Screen.Row);
}

bool KeyAvailable() {
  SendOutput();
  if (State.Keys.Count == 0) PumpKeys(0);
  // A pending break or end of input counts as a waiting key, so that a wait
  // built on this goes on to GetKey, which acts on it.
  return State.Keys.Count > 0 || BreakPending != 0 || State.InputEnded;
}

void WaitForKey() {
  while (State.Keys.Count == 0 && BreakPending == 0 && !State.InputEnded) {
    SendOutput();
    PumpKeys(-1);
  }
}

std::uint8_t GetKey() {
  for (;;) {
    if (BreakPending != 0) EndAsBreak();
    if (State.Keys.Count > 0) return PopKey();
    if (State.InputEnded) EndAsBreak();
    SendOutput();
    PumpKeys(-1);
  }
}

void Write(std::string_view bytes) {
  FollowWindowSize();
  RenderBytes(State.Screen, bytes, State.Output);
}

void EndOnBreak() {
  if (BreakPending != 0) EndAsBreak();
}

void EndStatement() {
  const bool sent = !State.Output.empty();
  SendOutput();
  if (sent && BreakPending != 0) EndAsBreak();
}

std::string ReadLine() {
  BeginLine(State.Editor);
  std::string echo;
  for (;;) {
    const std::uint8_t key = GetKey();  // sends the echo so far before it waits
    echo.clear();
    const bool complete = EditKey(State.Editor, key, echo);
    Write(echo);
    if (complete) return std::string(LineText(State.Editor));
  }
}

void Close() {
  if (!State.Open) return;
  State.Open = false;
  SendOutput();
  tcsetattr(State.Fd, TCSANOW, &SavedMode);
  TerminalFd = -1;
  RestoreSignals();
  WakeFd = -1;
  close(State.WakeRead);
  close(State.WakeWrite);
  close(State.Fd);  // not retried on EINTR: the descriptor is gone either way
  State.WakeRead = -1;
  State.WakeWrite = -1;
  State.Fd = -1;
}

void EndProcess(int status) {
  Close();
  std::exit(status);
}

}  // namespace Console
