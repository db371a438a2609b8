#include "console/ScreenModel.h"

#include <algorithm>

#include "text/CodePage.h"

namespace Console {

namespace {

constexpr char CarriageReturn = 13;
constexpr char LineFeed = 10;
constexpr char Backspace = 8;
constexpr char Bell = 7;
constexpr std::uint8_t Blank = ' ';

std::size_t CellIndex(int column, int row) {
  return static_cast<std::size_t>(row - 1) * LargestWindow + static_cast<std::size_t>(column - 1);
}

void BlankRow(ScreenModel& screen, int row) {
  const auto first = screen.Cells.begin() + static_cast<std::ptrdiff_t>(CellIndex(1, row));
  std::fill(first, first + LargestWindow, Blank);
}

// One row down; on the last row the screen scrolls and the cursor stays.
void NextRow(ScreenModel& screen) {
  if (screen.Row < screen.Rows) {
    ++screen.Row;
    return;
  }
  const auto cells = screen.Cells.begin();
  std::copy(cells + LargestWindow, cells + static_cast<std::ptrdiff_t>(CellIndex(1, screen.Rows + 1)), cells);
  BlankRow(screen, screen.Rows);
}

int WindowSide(int reported, int unknown) {
  if (reported <= 0) return unknown;
  return std::min(reported, LargestWindow);
}

std::string CursorTo(int column, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

bool WindowTooSmall(const ScreenModel& screen) {
  return screen.WindowColumns < DefaultColumns || screen.WindowRows < DefaultRows;
}

std::string SmallWindowNotice(const ScreenModel& screen) {
  return "the desk needs " + std::to_string(DefaultColumns) + "x" + std::to_string(DefaultRows) +
         "; this window is " + std::to_string(screen.WindowColumns) + "x" +
         std::to_string(screen.WindowRows);
}

std::uint8_t CellAt(const ScreenModel& screen, int column, int row) {
  return screen.Cells[CellIndex(column, row)];
}

void RenderBytes(ScreenModel& screen, std::string_view bytes, std::string& out) {
  // Behind the notice the screen goes on changing; only the bell is heard.
  std::string hidden;
  std::string& sent = WindowTooSmall(screen) ? hidden : out;
  for (const char byte : bytes) {
    switch (byte) {
      case CarriageReturn:
        screen.Column = 1;
        sent += "\r";
        break;
      // The terminal runs without output processing, so a line feed keeps
      // the column, as the console's line feed does.
      case LineFeed:
        NextRow(screen);
        sent += "\n";
        break;
      case Backspace:
        if (screen.Column > 1) {
          --screen.Column;
          sent += "\b";
        }
        break;
      case Bell:
        out += "\a";
        break;
      default:
        screen.Cells[CellIndex(screen.Column, screen.Row)] = static_cast<std::uint8_t>(byte);
        sent += Glyph(static_cast<std::uint8_t>(byte));
        if (screen.Column < screen.Columns) {
          ++screen.Column;
        } else {
          // Wrap at once rather than leave the terminal in its deferred-wrap
          // state, where it and this model would disagree on the cursor.
          screen.Column = 1;
          NextRow(screen);
          sent += "\r\n";
        }
        break;
    }
  }
}

void RenderClear(ScreenModel& screen, std::string& out) {
  std::fill(screen.Cells.begin(), screen.Cells.end(), Blank);
  screen.Column = 1;
  screen.Row = 1;
  if (!WindowTooSmall(screen)) out += "\x1b[H\x1b[2J";
}

void RenderSetCursor(ScreenModel& screen, int column, int row, std::string& out) {
  if (column < 1 || column > screen.Columns || row < 1 || row > screen.Rows) return;
  screen.Column = column;
  screen.Row = row;
  if (!WindowTooSmall(screen)) out += CursorTo(column, row);
}

void RenderRedraw(const ScreenModel& screen, std::string& out) {
  out = "\x1b[H\x1b[2J";
  if (WindowTooSmall(screen)) {
    const std::string notice = SmallWindowNotice(screen);
    out += notice.substr(0, static_cast<std::size_t>(std::max(screen.WindowColumns, 1)));
    return;
  }
  for (int row = 1; row <= screen.Rows; ++row) {
    int last = screen.Columns;
    while (last > 0 && (CellAt(screen, last, row) == 0 || CellAt(screen, last, row) == Blank)) --last;
    if (last == 0) continue;
    out += CursorTo(1, row);
    for (int column = 1; column <= last; ++column) out += Glyph(CellAt(screen, column, row));
  }
  out += CursorTo(screen.Column, screen.Row);
}

void ResizeWindow(ScreenModel& screen, int columns, int rows, std::string& out) {
  screen.WindowColumns = WindowSide(columns, DefaultColumns);
  screen.WindowRows = WindowSide(rows, DefaultRows);
  const int oldColumns = screen.Columns;
  const int oldRows = screen.Rows;
  screen.Columns = std::max(screen.WindowColumns, DefaultColumns);
  screen.Rows = std::max(screen.WindowRows, DefaultRows);
  // What the smaller screen cuts off is gone, as on a terminal.
  for (int row = 1; row <= oldRows; ++row) {
    if (row > screen.Rows) {
      BlankRow(screen, row);
      continue;
    }
    for (int column = screen.Columns + 1; column <= oldColumns; ++column)
      screen.Cells[CellIndex(column, row)] = Blank;
  }
  screen.Column = std::min(screen.Column, screen.Columns);
  screen.Row = std::min(screen.Row, screen.Rows);
  RenderRedraw(screen, out);
}

}  // namespace Console
