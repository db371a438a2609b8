#pragma once
// The adapter to the user's terminal: the window, the cursor, the keys, the
// edited line and the break. Everything goes to the terminal it was started
// on, never to redirected standard streams.
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Console {

// Takes over the terminal open on input (its keys and its mode) and output
// (what the console draws; often the same descriptor) and switches it to raw
// mode without changing the screen. False when input is no terminal; nothing
// has changed then and the descriptors stay the caller's. Once started, the
// console closes them at Close.
bool Start(int input, int output);

void ClearScreen();
// Ignored for a position outside the window.
void SetCursor(std::uint8_t column, std::uint8_t row);
std::uint8_t CursorColumn();
std::uint8_t CursorRow();

// The break (Ctrl+C, SIGINT, SIGTERM, SIGHUP) and the end of terminal input
// are handed back to the caller, never acted on here: a key read gives none,
// a statement's end says so. The caller ends the program (TakeBreak first).

// Blocks until a key waits (a key code, or a typed character the code page
// cannot hold), or a break or the end of input is pending.
void WaitForKey();
// Waits for and takes one key code; typed characters the code page cannot
// hold carry no code and are passed over. None for a pending break or the
// end of terminal input.
std::optional<std::uint8_t> GetKey();
// Takes one key whatever it is, a character the code page cannot hold too;
// false for a break, otherwise as GetKey.
bool TakeAnyKey();

// Queues code page 866 bytes for output at the cursor.
void Write(std::string_view bytes);
// Ends a write statement: sends the queued output. True when there was some
// and a break is pending: the statement is where the break is acted on.
bool EndStatement();

// True while a break waits: for an operation that a break cut short (a wait
// for a lock gives up).
bool BreakPending();
// Takes the pending break: the keys typed ahead go and "^C" is queued, as
// the terminal would echo it, for the Close that ends the program.
void TakeBreak();

// Collects one edited line from the keyboard with echo; Enter echoes a line
// end. A typed character the code page cannot hold sounds the bell and is
// not taken. The result holds the typed characters without the line end;
// none for a break or the end of terminal input.
std::optional<std::string> ReadLine();

// For a wait outside the console (on a database server): a descriptor that
// turns readable when a signal has been recorded, and the break's flag.
int SignalDescriptor();
const volatile std::sig_atomic_t* BreakFlag();

// A line on the window's bottom row, over the screen and not part of it, sent
// at once: for a wait inside an operation, when no key is read ("waiting for
// another desk using vorla.dat"). Code page bytes as for Write, cut to the
// window's width; the cursor stays where the screen has it. Drawn again after
// a resize, replaced by the next call, shown until ClearNotice.
void ShowNotice(std::string_view text);
// The screen's own row is shown again where the notice was.
void ClearNotice();

// Sends what is queued, restores the terminal and removes the signal handling.
// Safe to call more than once; later calls do nothing.
void Close();

}  // namespace Console
