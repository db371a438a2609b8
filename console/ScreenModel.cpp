#include "console/ScreenModel.h"

#include <algorithm>
#include <utility>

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

constexpr std::string_view EraseToEnd = "\x1b[K";

std::string SmallNoticeShown(const ScreenModel& screen) {
  return SmallWindowNotice(screen).substr(0, static_cast<std::size_t>(std::max(screen.WindowColumns, 1)));
}

// The rows of the window that show the screen.
int ShownRows(const ScreenModel& screen) { return std::min(screen.WindowRows, screen.Rows); }

// Where the terminal's cursor belongs: the screen's cursor, or after the
// small-window notice.
std::string CursorBack(const ScreenModel& screen) {
  if (WindowTooSmall(screen)) {
    const int after = static_cast<int>(SmallNoticeShown(screen).size()) + 1;
    return CursorTo(std::min(after, std::max(screen.WindowColumns, 1)), 1);
  }
  return CursorTo(screen.Column, screen.Row - screen.Offset);
}

// The row's characters up to its last non-blank one.
void AppendRow(const ScreenModel& screen, int row, std::string& out) {
  int last = screen.Columns;
  while (last > 0 && (CellAt(screen, last, row) == 0 || CellAt(screen, last, row) == Blank)) --last;
  for (int column = 1; column <= last; ++column) out += Text::Glyph(CellAt(screen, column, row));
}

// The notice on the bottom row; the terminal's cursor is left there.
void AppendNotice(const ScreenModel& screen, std::string& out) {
  // Erased first: after a character in the last column the cursor still
  // stands on it, and an erase then would take it.
  out += CursorTo(1, ShownRows(screen));
  out += EraseToEnd;
  const std::string_view shown = std::string_view(screen.Notice).substr(
      0, static_cast<std::size_t>(std::max(screen.WindowColumns, 1)));
  for (const char byte : shown) out += Text::Glyph(static_cast<std::uint8_t>(byte));
}

// The window shows one screen row more at the bottom (down) or at the top:
// the terminal scrolls its rows by one and the row that comes in is drawn.
// The cursor is left anywhere; the caller places it.
void ScrollView(ScreenModel& screen, bool down, std::string& out) {
  const int shown = ShownRows(screen);
  // A line feed on the bottom row and a reverse index on the top one scroll
  // on every terminal.
  out += down ? CursorTo(1, shown) + "\n" : CursorTo(1, 1) + "\x1bM";
  screen.Offset += down ? 1 : -1;
  // The terminal's cursor stands at the start of the row that came in.
  AppendRow(screen, (down ? shown : 1) + screen.Offset, out);
}

// Scrolls the window until it shows the cursor's row; true when it moved.
bool FollowCursor(ScreenModel& screen, std::string& out) {
  bool moved = false;
  while (screen.Row > screen.Offset + ShownRows(screen)) {
    ScrollView(screen, true, out);
    moved = true;
  }
  while (screen.Row <= screen.Offset) {
    ScrollView(screen, false, out);
    moved = true;
  }
  return moved;
}

// A line feed: the terminal's own line feed moves its cursor the same way,
// and on the window's bottom row it scrolls the window, or (on the screen's
// last row) window and screen together.
void LineDown(ScreenModel& screen, std::string& out) {
  const bool windowBottom = screen.Row - screen.Offset == ShownRows(screen);
  const bool screenScrolls = screen.Row == screen.Rows;
  NextRow(screen);
  out += "\n";
  if (!windowBottom || screenScrolls) return;
  // The window now shows a row of the screen further down: what it holds
  // comes in.
  ++screen.Offset;
  std::string text;
  AppendRow(screen, screen.Row, text);
  if (text.empty()) return;
  out += CursorTo(1, screen.Row - screen.Offset);
  out += text;
  out += CursorBack(screen);
}

}  // namespace

bool WindowTooSmall(const ScreenModel& screen) {
  return screen.WindowColumns < DefaultColumns || screen.WindowRows < SmallestRows;
}

std::string SmallWindowNotice(const ScreenModel& screen) {
  return "the desk needs " + std::to_string(DefaultColumns) + "x" + std::to_string(SmallestRows) +
         "; this window is " + std::to_string(screen.WindowColumns) + "x" +
         std::to_string(screen.WindowRows);
}

std::uint8_t CellAt(const ScreenModel& screen, int column, int row) {
  return screen.Cells[CellIndex(column, row)];
}

void RenderBytes(ScreenModel& screen, std::string_view bytes, std::string& out) {
  if (!screen.Notice.empty()) {
    // Drawn apart, so that the notice can be drawn over it again, or the
    // whole window when the output scrolled the notice away.
    std::string drawn;
    const std::string saved = std::exchange(screen.Notice, {});
    RenderBytes(screen, bytes, drawn);
    screen.Notice = saved;
    // A line feed may have scrolled the notice up: rare while one shows.
    if (drawn.find('\n') != std::string::npos) {
      RenderRedraw(screen, drawn);
    } else if (drawn.find_first_not_of('\a') != std::string::npos) {
      AppendNotice(screen, drawn);
      drawn += CursorBack(screen);
    }
    out += drawn;
    return;
  }
  // Behind the small-window notice the screen goes on changing; only the
  // bell is heard.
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
        LineDown(screen, sent);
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
        sent += Text::Glyph(static_cast<std::uint8_t>(byte));
        if (screen.Column < screen.Columns) {
          ++screen.Column;
        } else {
          // Wrap at once rather than leave the terminal in its deferred-wrap
          // state, where it and this model would disagree on the cursor.
          screen.Column = 1;
          sent += "\r";
          LineDown(screen, sent);
        }
        break;
    }
  }
}

void RenderClear(ScreenModel& screen, std::string& out) {
  std::fill(screen.Cells.begin(), screen.Cells.end(), Blank);
  screen.Column = 1;
  screen.Row = 1;
  screen.Offset = 0;
  if (WindowTooSmall(screen)) return;
  out += "\x1b[H\x1b[2J";
  if (screen.Notice.empty()) return;
  AppendNotice(screen, out);
  out += CursorBack(screen);
}

void RenderSetCursor(ScreenModel& screen, int column, int row, std::string& out) {
  if (column < 1 || column > screen.Columns || row < 1 || row > screen.Rows) return;
  screen.Column = column;
  screen.Row = row;
  if (WindowTooSmall(screen)) return;  // the window follows at the resize
  std::string moved;
  if (FollowCursor(screen, moved) && !screen.Notice.empty()) {
    // The scroll took the notice with it.
    RenderRedraw(screen, moved);
    out += moved;
    return;
  }
  out += moved;
  out += CursorBack(screen);
}

void RenderRedraw(const ScreenModel& screen, std::string& out) {
  out = "\x1b[H\x1b[2J";
  if (WindowTooSmall(screen)) {
    out += SmallNoticeShown(screen);
    // A window of one row has room for one of the two.
    if (!screen.Notice.empty() && screen.WindowRows > 1) {
      AppendNotice(screen, out);
      out += CursorBack(screen);
    }
    return;
  }
  const int noticeRow = screen.Notice.empty() ? 0 : ShownRows(screen);
  for (int row = 1; row <= ShownRows(screen); ++row) {
    if (row == noticeRow) continue;
    std::string text;
    AppendRow(screen, row + screen.Offset, text);
    if (text.empty()) continue;
    out += CursorTo(1, row);
    out += text;
  }
  if (noticeRow != 0) AppendNotice(screen, out);
  out += CursorBack(screen);
}

void RenderNotice(ScreenModel& screen, std::string_view text, std::string& out) {
  if (text.empty()) {
    RenderClearNotice(screen, out);
    return;
  }
  screen.Notice = text;
  if (WindowTooSmall(screen) && screen.WindowRows <= 1) return;
  AppendNotice(screen, out);
  out += CursorBack(screen);
}

void RenderClearNotice(ScreenModel& screen, std::string& out) {
  if (screen.Notice.empty()) return;
  screen.Notice.clear();
  if (WindowTooSmall(screen) && screen.WindowRows <= 1) return;
  const int row = ShownRows(screen);
  out += CursorTo(1, row);
  out += EraseToEnd;
  if (!WindowTooSmall(screen)) AppendRow(screen, row + screen.Offset, out);
  out += CursorBack(screen);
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
  // The window keeps the rows it showed as far as the cursor stays in them.
  const int shown = ShownRows(screen);
  screen.Offset = std::clamp(screen.Offset, std::max(0, screen.Row - shown),
                             std::min(screen.Row - 1, screen.Rows - shown));
  RenderRedraw(screen, out);
}

}  // namespace Console
