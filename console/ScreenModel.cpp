#include "console/ScreenModel.h"

#include <algorithm>

#include "console/CodePage.h"

namespace Console {

namespace {

constexpr char CarriageReturn = 13;
constexpr char LineFeed = 10;
constexpr char Backspace = 8;
constexpr char Bell = 7;

// One row down; on the last row the terminal scrolls and the cursor stays.
void NextRow(ScreenModel& screen) {
  if (screen.Row < screen.Rows) ++screen.Row;
}

int WindowSide(int reported, int unknown) {
  if (reported <= 0) return unknown;
  return std::min(reported, LargestWindow);
}

}  // namespace

void RenderBytes(ScreenModel& screen, std::string_view bytes, std::string& out) {
  for (const char byte : bytes) {
    switch (byte) {
      case CarriageReturn:
        screen.Column = 1;
        out += "\r";
        break;
      // The terminal runs without output processing, so a line feed keeps
      // the column, as the console's line feed does.
      case LineFeed:
        NextRow(screen);
        out += "\n";
        break;
      case Backspace:
        if (screen.Column > 1) {
          --screen.Column;
          out += "\b";
        }
        break;
      case Bell:
        out += "\a";
        break;
      default:
        out += Glyph(static_cast<std::uint8_t>(byte));
        if (screen.Column < screen.Columns) {
          ++screen.Column;
        } else {
          // Wrap at once rather than leave the terminal in its deferred-wrap
          // state, where it and this model would disagree on the cursor.
          screen.Column = 1;
          NextRow(screen);
          out += "\r\n";
        }
        break;
    }
  }
}

void RenderClear(ScreenModel& screen, std::string& out) {
  out += "\x1b[H\x1b[2J";
  screen.Column = 1;
  screen.Row = 1;
}

void RenderSetCursor(ScreenModel& screen, int column, int row, std::string& out) {
  if (column < 1 || column > screen.Columns || row < 1 || row > screen.Rows) return;
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  screen.Column = column;
  screen.Row = row;
}

void ResizeWindow(ScreenModel& screen, int columns, int rows) {
  screen.Columns = WindowSide(columns, DefaultColumns);
  screen.Rows = WindowSide(rows, DefaultRows);
  screen.Column = std::min(screen.Column, screen.Columns);
  screen.Row = std::min(screen.Row, screen.Rows);
}

}  // namespace Console
