#pragma once
// Runs the real program in a pseudo-terminal of 80 by 25, renders what it
// writes with a terminal emulator, and lets a test type keys, send signals and
// wait (with deadlines) for rows, the cursor and the exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Planes.h"
#include "storage/PlaneRecord.h"
#include "storage/ClockTime.h"

namespace E2e {

using std::chrono::milliseconds;

constexpr int ScreenRows = 25;
constexpr int ScreenColumns = 80;

// Generous, since the program is built with sanitizers and tests run in
// parallel; a passing wait returns as soon as its condition holds.
constexpr milliseconds DefaultTimeout{10000};
// How long a screen must stay as it was to count as unchanged.
constexpr milliseconds QuietTime{300};

// The user the program runs as when a test asks for one without privileges
// and the tests run as root.
constexpr uid_t UnprivilegedUser = 65534;
constexpr gid_t UnprivilegedGroup = 65534;

struct ExitStatus {
  enum class Kind { Running, Exited, Killed };
  Kind How = Kind::Running;
  int Value = 0;  // exit status or signal number
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
// The run-time stop's message for the code, without its line end.
bool IsRunTimeMessage(std::string_view line, int code);

ExitStatus Exited(int status);
ExitStatus KilledBy(int signal);
void PrintTo(const ExitStatus& status, std::ostream* out);

// 1-based, as the program counts.
struct CursorPosition {
  int Column = 0;
  int Row = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};
void PrintTo(const CursorPosition& cursor, std::ostream* out);

struct StartOptions {
  // The program and its arguments; a harness check can run a shell instead.
  std::string Program = ORVELLAN_BINARY;
  std::vector<std::string> Arguments;
  // A file name in the working folder that receives standard output; empty
  // leaves standard output on the terminal.
  std::string StandardOutput;
  std::optional<rlim_t> FileSizeLimit;
  // When the tests run as root, run the program as an unprivileged user, so
  // that permission bits count.
  bool Unprivileged = false;
  // "NAME=value" entries added to the program's environment.
  std::vector<std::string> Environment;
  // The window the program starts in; 80 columns.
  int Rows = ScreenRows;
  // Run the program as a shell runs a job: in a process group of its own in
  // the terminal's foreground, under a parent in the same session, so that
  // SIGTSTP stops it (a group with no such parent ignores it).
  bool AsJob = false;
};

// One program run: its own working folder, its terminal and the emulator
// reading it. The folder exists from construction on, so a test can put
// files there before it starts the program; the destructor kills a program
// still running and removes the folder.
struct Session {
  std::string Folder;
  int Master = -1;        // the terminal's controlling side
  pid_t Child = -1;
  int ChildHandle = -1;   // a pidfd, to wait for the end without sleeping
  VTerm* Terminal = nullptr;
  VTermScreen* Screen = nullptr;
  termios InitialMode{};  // the terminal mode the program starts with
  bool OutputEnded = false;  // the terminal reported that no writer is left
  ExitStatus Status;
  int Columns = ScreenColumns;  // the terminal's size now
  int Rows = ScreenRows;
  int Bells = 0;  // BEL bytes the terminal has rung

  bool OwnsFolder = true;

  Session();
  // A program in the folder of another session, which keeps it: two desks
  // on one base.
  explicit Session(const std::string& sharedFolder);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

[[nodiscard]] testing::AssertionResult Start(Session& session,
                                             const StartOptions& options = {});

// Raw bytes as a terminal sends them: "1", "\r", "\x1b", "\x1b[A", UTF-8.
void Type(Session& session, std::string_view keys);
void SendSignal(Session& session, int signal);
// The signal to the terminal's foreground process group, as the terminal's
// own keys or a shell's fg would send it.
void SignalForeground(Session& session, int signal);
// The program (the foreground group) is stopped, within the timeout.
testing::AssertionResult WaitForStopped(Session& session, milliseconds timeout = DefaultTimeout);
// A new window size, as a user dragging the window: the emulator takes the
// size, then the terminal (which signals the program).
void Resize(Session& session, int columns, int rows);
// Bytes straight into the emulator, as another program drawing on the
// terminal while the desk is stopped.
void DrawOver(Session& session, std::string_view bytes);
// Sets the terminal mode, as a shell does when it takes the terminal back.
void SetTerminalMode(Session& session, const termios& mode);

// Takes into the emulator what the program writes within wait; false when
// nothing came. For a wait on a condition across two sessions.
bool TakeOutput(Session& session, milliseconds wait);

// The screen as it stands now. Rows are 1-based UTF-8 text with trailing
// blanks trimmed.
std::string Row(const Session& session, int row);
CursorPosition Cursor(const Session& session);
bool ScreenContains(const Session& session, std::string_view text);
// The rows from the first one on are these, now (no waiting).
testing::AssertionResult RowsAre(const Session& session, int first,
                                 const std::vector<std::string>& rows);
// Every row numbered, and the cursor: for failure messages.
std::string ScreenText(const Session& session);

// Waits until the condition holds or the timeout passes; the failure message
// shows the whole screen.
testing::AssertionResult WaitForRow(Session& session, int row, std::string_view text,
                                    milliseconds timeout = DefaultTimeout);
// The whole screen: the rows given from row 1 on, every row after them
// empty, and the cursor.
testing::AssertionResult WaitForScreen(Session& session, const std::vector<std::string>& rows,
                                       CursorPosition cursor,
                                       milliseconds timeout = DefaultTimeout);
// The row holds exactly the run-time stop's message for the code:
// "Runtime error NNN at MMMM:PPPP.".
testing::AssertionResult WaitForRunTimeMessage(Session& session, int row, int code,
                                               milliseconds timeout = DefaultTimeout);
testing::AssertionResult WaitForText(Session& session, std::string_view text,
                                     milliseconds timeout = DefaultTimeout);
testing::AssertionResult WaitForCursor(Session& session, CursorPosition cursor,
                                       milliseconds timeout = DefaultTimeout);
// Reads the terminal to its end and collects the status; Running when the
// program has not ended in time.
ExitStatus WaitForExit(Session& session, milliseconds timeout = DefaultTimeout);

// Only to show that something did not happen: succeeds when the screen and
// the cursor stay as they are for the whole quiet time and the program goes
// on running.
testing::AssertionResult ScreenStays(Session& session, milliseconds quiet = QuietTime);

// The program has been stopped by a signal (it is in state T).
testing::AssertionResult WaitForStopped(const Session& session,
                                        milliseconds timeout = DefaultTimeout);

// The terminal's mode now equals the mode the program found at its start.
testing::AssertionResult TerminalModeRestored(const Session& session);
// The terminal's mode now is the program's raw mode: no line editing, no
// echo, Enter as CR.
testing::AssertionResult TerminalModeRaw(const Session& session);

// Files in the working folder.
std::string PathIn(const Session& session, std::string_view name);
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// Base records, made with the program's own codec (the destination given
// as code page bytes): the shared builder's, under the harness's names.
using Planes::Clock;
using Planes::Plane;
inline std::string BaseBytes(const std::vector<Storage::PlaneRecord>& records) {
  return Planes::Bytes(records);
}
// One booking's entry in the passenger log, as the desk writes it.
std::string LogEntry(std::string_view name, std::string_view passport, int number,
                     std::string_view destination, std::string_view departure,
                     std::string_view seat);

// Closes the terminal's controlling side, as a line that drops, and waits
// for the program to end; Running when it has not ended in time. Nothing more
// reaches the screen, and the terminal mode can no longer be read.
ExitStatus HangUp(Session& session, milliseconds timeout);

}  // namespace E2e
