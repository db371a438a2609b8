#include "console/Console.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "console/ConsoleSignals.h"
#include "console/KeyReader.h"
#include "console/LineEditor.h"
#include "console/ScreenModel.h"
#include "os/SystemIo.h"
#include "console/TerminalInput.h"
#include "console/TerminalMode.h"

// Terminal output, besides the code page glyphs:
//   CR, LF, BS, BEL     as written (output processing is off)
//   CR LF               after a character in the last column
//   ESC [ H ESC [ 2 J   clear the screen
//   ESC [ row ; col H   place the cursor
//   ESC [ K             erase to the end of the row (the bottom row's notice)
// A redraw is a clear, then each row's characters after a cursor placement.
// Nothing is sent at start (but the notice, in a window too small) and no
// colours are set.

namespace Console {

namespace {

constexpr std::string_view BreakEcho = "^C\r\n";
constexpr std::string_view Bell = "\a";
constexpr std::uint8_t UsualEraseCode = 127;

struct ConsoleState {
  bool Open = false;
  int Input = -1;
  int Output = -1;
  termios SavedMode{};
  termios RawMode{};
  ScreenModel Screen;
  std::string Queued;
  KeyReader Reader;
  LineEditor Editor;
};

ConsoleState State;

// --- Output ------------------------------------------------------------------

// One write for everything queued. Console writes never fail: what the
// terminal refuses is dropped.
void SendOutput() {
  if (State.Output >= 0)
    (void)Os::SystemIo::WriteAll(State.Output, State.Queued, Os::SystemIo::Channel::Terminal);
  State.Queued.clear();
}

// --- What the signals recorded -----------------------------------------------

void FollowWindowSize() {
  winsize size{};
  if (Os::SystemIo::WindowSize(State.Output, size) != 0) size = {};
  ResizeWindow(State.Screen, size.ws_col, size.ws_row, State.Queued);
}

// The terminal as it was for the shell, then stopped; raw mode again and the
// screen redrawn come with the continue.
void Suspend() {
  SendOutput();
  (void)Os::SystemIo::SetTerminalMode(State.Input, State.SavedMode, TCSADRAIN);
  StopAsSuspended();
  Pending.Continued = 1;
}

// Whoever had the terminal while the desk was stopped may have changed its
// mode and drawn over the screen.
void Resume() {
  (void)Os::SystemIo::SetTerminalMode(State.Input, State.RawMode);
  FollowWindowSize();  // also redraws
}

// Acts on the signals recorded since the last look. A break is left to the
// places that act on it.
void FollowSignals() {
  if (!State.Open) return;
  if (Pending.Suspend != 0) {
    Pending.Suspend = 0;
    Suspend();
  }
  if (Pending.Continued != 0) {
    Pending.Continued = 0;
    Pending.WindowChanged = 0;
    Resume();
  }
  if (Pending.WindowChanged != 0) {
    Pending.WindowChanged = 0;
    FollowWindowSize();
  }
}

// --- Keys --------------------------------------------------------------------

bool SomethingWaits() {
  return HasKey(State.Reader) || Pending.Break != 0 || Exhausted(State.Reader);
}

// Fills the key queue. Returns once a key waits, a break or the end of input
// is pending, or timeoutMs (-1: no limit, 0: look once) has passed.
void PumpKeys(int timeoutMs) {
  const std::int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  bool looked = false;
  for (;;) {
    FollowSignals();
    SendOutput();
    const std::int64_t now = NowMs();
    DecodeHeld(State.Reader, now);
    if (SomethingWaits()) return;
    std::int64_t wait = -1;
    if (deadline >= 0) {
      if (looked && now >= deadline) return;
      wait = std::max<std::int64_t>(0, deadline - now);
    }
    // A partial sequence waits no longer than the rest of its Esc wait.
    const std::int64_t rest = MsUntilWaitOver(State.Reader, now);
    if (rest >= 0) wait = wait < 0 ? rest : std::min(wait, rest);
    looked = true;
    WaitForInput(State.Reader, State.Input, static_cast<int>(wait));
  }
}

void DiscardKeys() {
  DiscardInput(State.Reader);
  if (State.Input >= 0) (void)Os::SystemIo::DiscardTerminalInput(State.Input);
}

// Waits for and takes the next key of any kind; none for a break or the end
// of input, which count the same.
std::optional<ReaderKey> NextKey() {
  for (;;) {
    if (Pending.Break != 0) return std::nullopt;
    if (HasKey(State.Reader)) return TakeKey(State.Reader);
    if (Exhausted(State.Reader)) return std::nullopt;
    PumpKeys(-1);
  }
}

}  // namespace

bool Start(int input, int output) {
  if (State.Open) return true;
  termios mode{};
  // Fails with ENOTTY for anything but a terminal.
  if (Os::SystemIo::GetTerminalMode(input, mode) != 0) return false;
  if (!InstallSignals(input, mode)) return false;
  // TCSANOW: keys typed ahead of the start are kept.
  const termios raw = RawMode(mode);
  if (Os::SystemIo::SetTerminalMode(input, raw) != 0) {
    RestoreSignals();
    return false;
  }

  State.Open = true;
  State.Input = input;
  State.Output = output;
  State.SavedMode = mode;
  State.RawMode = raw;
  State.Reader = {};
  State.Reader.EraseCode = mode.c_cc[VERASE] == _POSIX_VDISABLE ? UsualEraseCode : mode.c_cc[VERASE];
  State.Screen = {};
  winsize size{};
  if (Os::SystemIo::WindowSize(output, size) == 0) {
    std::string unsent;  // nothing is drawn at the start
    ResizeWindow(State.Screen, size.ws_col, size.ws_row, unsent);
    // A window already too small shows its notice at once.
    if (WindowTooSmall(State.Screen)) State.Queued = unsent;
  }

  // A return from main or a stray exit() restores the terminal too.
  static bool closeAtExit = false;
  if (!closeAtExit) closeAtExit = std::atexit(Close) == 0;
  return true;
}

void ClearScreen() {
  FollowSignals();
  RenderClear(State.Screen, State.Queued);
}

void SetCursor(std::uint8_t column, std::uint8_t row) {
  FollowSignals();
  RenderSetCursor(State.Screen, column, row, State.Queued);
}

std::uint8_t CursorColumn() {
  FollowSignals();
  return static_cast<std::uint8_t>(State.Screen.Column);
}

std::uint8_t CursorRow() {
  FollowSignals();
  return static_cast<std::uint8_t>(State.Screen.Row);
}

void WaitForKey() {
  while (!SomethingWaits()) PumpKeys(-1);
}

std::optional<std::uint8_t> GetKey() {
  for (;;) {
    const std::optional<ReaderKey> key = NextKey();
    if (!key) return std::nullopt;
    if (!key->Refused) return key->Code;
  }
}

bool TakeAnyKey() { return NextKey().has_value(); }

void Write(std::string_view bytes) {
  FollowSignals();
  RenderBytes(State.Screen, bytes, State.Queued);
}

int SignalDescriptor() { return WakeDescriptor(); }

const volatile std::sig_atomic_t* BreakFlag() { return &Pending.Break; }

bool BreakPending() { return Pending.Break != 0; }

void TakeBreak() {
  Pending.Break = 0;
  DiscardKeys();
  DrainWake();
  Write(BreakEcho);
}

bool EndStatement() {
  const bool sent = !State.Queued.empty();
  SendOutput();
  return sent && Pending.Break != 0;
}

std::optional<std::string> ReadLine() {
  BeginLine(State.Editor);
  std::string echo;
  for (;;) {
    const std::optional<ReaderKey> key = NextKey();  // sends the echo so far before it waits
    if (!key) return std::nullopt;
    if (key->Refused) {
      Write(Bell);
      continue;
    }
    echo.clear();
    const bool complete = EditKey(State.Editor, key->Code, echo);
    Write(echo);
    if (complete) return std::string(LineText(State.Editor));
  }
}

void ShowNotice(std::string_view text) {
  if (!State.Open) return;
  FollowSignals();  // a resize meanwhile: the notice goes on the new bottom row
  RenderNotice(State.Screen, text, State.Queued);
  SendOutput();
}

void ClearNotice() {
  if (!State.Open) return;
  FollowSignals();
  RenderClearNotice(State.Screen, State.Queued);
  SendOutput();
}

void Close() {
  if (!State.Open) return;
  State.Open = false;
  RenderClearNotice(State.Screen, State.Queued);
  // The small-window notice is no screen of the desk's: the shell gets a
  // clean window, its prompt on the first row.
  if (WindowTooSmall(State.Screen)) State.Queued += "\x1b[H\x1b[2J";
  SendOutput();
  (void)Os::SystemIo::SetTerminalMode(State.Input, State.SavedMode);
  RestoreSignals();
  Os::SystemIo::Close(State.Input, Os::SystemIo::Channel::Terminal);
  if (State.Output != State.Input) Os::SystemIo::Close(State.Output, Os::SystemIo::Channel::Terminal);
  State.Input = -1;
  State.Output = -1;
}

}  // namespace Console
