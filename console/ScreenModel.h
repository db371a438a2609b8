#pragma once
// The console's own idea of the screen: its size, the cursor and the
// characters it has drawn, and the terminal bytes that make a real terminal
// follow it. Pure: the adapter sends what it renders.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Console {

// The screen the desk is laid out for; it stays this size in a smaller
// window. A window one row short shows the rows around the cursor; a smaller
// one shows a notice instead.
constexpr int DefaultColumns = 80;
constexpr int DefaultRows = 25;
constexpr int SmallestRows = DefaultRows - 1;
// Positions are 8-bit, so the screen is at most this wide and high.
constexpr int LargestWindow = 255;

struct ScreenModel {
  int Columns = DefaultColumns;  // the screen: the window, never below 80x25
  int Rows = DefaultRows;
  int Column = 1;  // 1-based
  int Row = 1;
  int WindowColumns = DefaultColumns;  // as the terminal reports it
  int WindowRows = DefaultRows;
  // The screen rows above the window's first row: 0, or 1 in a window one
  // row short, when the cursor went to the last row.
  int Offset = 0;
  // What the screen shows, code page bytes; 0 was never written (a blank).
  std::array<std::uint8_t, LargestWindow * LargestWindow> Cells{};
  // A line on the window's bottom row over the screen, code page bytes (cut
  // to the window's width when shown); empty when none is shown.
  std::string Notice{};
};

// The window is too small for the screen: the notice stands in its place and
// nothing else is sent until the window is large enough again.
bool WindowTooSmall(const ScreenModel& screen);
// "the desk needs 80x24; this window is 60x20"
std::string SmallWindowNotice(const ScreenModel& screen);
std::uint8_t CellAt(const ScreenModel& screen, int column, int row);

// Renders code page bytes written at the cursor: 13, 10, 8 and 7 act, every
// other byte is its glyph; a character in the last column moves the cursor to
// column 1 of the next row at once, scrolling on the last row. In a window
// one row short, the cursor's move onto a row out of sight (here or by
// RenderSetCursor) scrolls the window by one row to it.
void RenderBytes(ScreenModel& screen, std::string_view bytes, std::string& out);
void RenderClear(ScreenModel& screen, std::string& out);
// A position outside the screen is ignored.
void RenderSetCursor(ScreenModel& screen, int column, int row, std::string& out);
// The rows the window shows again, from a cleared terminal, and the cursor;
// or the notice when the window is too small. It replaces whatever out held.
void RenderRedraw(const ScreenModel& screen, std::string& out);
// Shows text on the window's bottom row instead of the screen's row there,
// until cleared; the cursor goes back where the screen has it. Output that
// would cover or scroll the notice draws it again.
void RenderNotice(ScreenModel& screen, std::string_view text, std::string& out);
// The screen's own row is shown again in the notice's place.
void RenderClearNotice(ScreenModel& screen, std::string& out);
// A new window size (0 means unknown); the cursor is kept inside. Then the
// screen is redrawn, since a terminal re-wraps or cuts what it showed.
void ResizeWindow(ScreenModel& screen, int columns, int rows, std::string& out);

}  // namespace Console
