#pragma once
// The console's own idea of the window and the cursor, and the terminal bytes
// that make a real terminal follow it. Pure: the adapter sends what it renders.
#include <cstdint>
#include <string>
#include <string_view>

namespace Console {

// Window size assumed when the terminal reports none.
constexpr int DefaultColumns = 80;
constexpr int DefaultRows = 25;
// Positions are 8-bit, so the window is at most this wide and high.
constexpr int LargestWindow = 255;

struct ScreenModel {
  int Columns = DefaultColumns;
  int Rows = DefaultRows;
  int Column = 1;  // 1-based
  int Row = 1;
};

// Renders code page 866 bytes written at the cursor: 13, 10, 8 and 7 act,
// every other byte is its glyph; a character in the last column moves the
// cursor to column 1 of the next row at once, scrolling on the last row.
void RenderBytes(ScreenModel& screen, std::string_view bytes, std::string& out);
void RenderClear(ScreenModel& screen, std::string& out);
// A position outside the window is ignored.
void RenderSetCursor(ScreenModel& screen, int column, int row, std::string& out);
// A new window size (0 means unknown); the cursor is kept inside.
void ResizeWindow(ScreenModel& screen, int columns, int rows);

}  // namespace Console
