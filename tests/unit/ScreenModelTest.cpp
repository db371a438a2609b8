#include "console/ScreenModel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Console::ScreenModel;

// A 5 by 3 window shows the wrap and the scroll in a few bytes.
ScreenModel SmallWindow(int column, int row) { return {5, 3, column, row}; }

TEST(ScreenModel, WrittenBytesMoveTheCursorAsTheConsoleDoes) {
  struct Case {
    const char* Name;
    int Column, Row;
    std::string Bytes;
    std::string Sent;
    int EndColumn, EndRow;
  };
  const Case cases[] = {
      {"characters", 1, 1, "ab", "ab", 3, 1},
      {"the last column wraps at once", 1, 1, "abcde", "abcde\r\n", 1, 2},
      {"wrap on the last row scrolls", 4, 3, "xy", "xy\r\n", 1, 3},
      {"carriage return", 4, 2, "\r", "\r", 1, 2},
      {"line feed keeps the column", 4, 2, "\n", "\n", 4, 3},
      {"line feed on the last row scrolls", 4, 3, "\n", "\n", 4, 3},
      {"line end", 3, 3, "\r\n", "\r\n", 1, 3},
      {"backspace", 3, 1, "\b", "\b", 2, 1},
      {"backspace in column 1 does nothing", 1, 2, "\b", "", 1, 2},
      {"bell does not move", 2, 2, "\a", "\a", 2, 2},
      {"control codes are glyphs", 1, 1, std::string("\x01\x1b\0", 3), "☺← ", 4, 1},
      {"upper half", 1, 1, "\x80\xff", "А\u00A0", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScreenModel screen = SmallWindow(c.Column, c.Row);
    std::string sent;
    Console::RenderBytes(screen, c.Bytes, sent);
    EXPECT_EQ(sent, c.Sent);
    EXPECT_EQ(screen.Column, c.EndColumn);
    EXPECT_EQ(screen.Row, c.EndRow);
  }
}

TEST(ScreenModel, ClearAndSetCursor) {
  ScreenModel screen = SmallWindow(3, 2);
  std::string sent;
  Console::RenderClear(screen, sent);
  EXPECT_EQ(sent, "\x1b[H\x1b[2J");
  EXPECT_EQ(screen.Column, 1);
  EXPECT_EQ(screen.Row, 1);

  sent.clear();
  Console::RenderSetCursor(screen, 5, 3, sent);
  EXPECT_EQ(sent, "\x1b[3;5H");
  EXPECT_EQ(screen.Column, 5);
  EXPECT_EQ(screen.Row, 3);

  const int outside[][2] = {{0, 1}, {1, 0}, {6, 1}, {1, 4}, {0, 0}};
  for (const auto& position : outside) {
    SCOPED_TRACE(std::to_string(position[0]) + "," + std::to_string(position[1]));
    sent.clear();
    Console::RenderSetCursor(screen, position[0], position[1], sent);
    EXPECT_EQ(sent, "");
    EXPECT_EQ(screen.Column, 5);
    EXPECT_EQ(screen.Row, 3);
  }
}

TEST(ScreenModel, TheScreenFollowsTheWindowButNeverBelow80x25) {
  ScreenModel screen;
  std::string sent;
  Console::ResizeWindow(screen, 100, 30, sent);
  Console::RenderSetCursor(screen, 100, 30, sent);
  Console::ResizeWindow(screen, 60, 20, sent);
  EXPECT_EQ(screen.Columns, 80);
  EXPECT_EQ(screen.Rows, 25);
  EXPECT_EQ(screen.Column, 80);
  EXPECT_EQ(screen.Row, 25);
  EXPECT_TRUE(Console::WindowTooSmall(screen));

  Console::ResizeWindow(screen, 0, 0, sent);  // unknown
  EXPECT_EQ(screen.Columns, 80);
  EXPECT_EQ(screen.Rows, 25);
  EXPECT_FALSE(Console::WindowTooSmall(screen));

  Console::ResizeWindow(screen, 300, 1000, sent);
  EXPECT_EQ(screen.Columns, 255);
  EXPECT_EQ(screen.Rows, 255);
}

TEST(ScreenModel, RedrawShowsWhatWasDrawnAndThenTheCursor) {
  ScreenModel screen;
  std::string sent;
  Console::RenderClear(screen, sent);
  Console::RenderBytes(screen, "ab\r\n\r\n\x80", sent);
  Console::RenderSetCursor(screen, 79, 25, sent);
  Console::RenderBytes(screen, "xyz", sent);  // wraps and scrolls: "ab" goes off the top
  Console::RenderRedraw(screen, sent);
  EXPECT_EQ(sent, "\x1b[H\x1b[2J\x1b[2;1HА\x1b[24;1H" + std::string(78, ' ') +
                      "xy\x1b[25;1Hz\x1b[25;2H");
}

TEST(ScreenModel, ASmallWindowShowsOnlyTheNoticeAndTheBell) {
  ScreenModel screen;
  std::string sent;
  Console::ResizeWindow(screen, 60, 20, sent);
  EXPECT_EQ(sent, "\x1b[H\x1b[2Jthe desk needs 80x24; this window is 60x20");
  sent.clear();
  Console::RenderClear(screen, sent);
  Console::RenderBytes(screen, "Menu\a", sent);
  Console::RenderSetCursor(screen, 70, 22, sent);  // inside the screen, outside the window
  EXPECT_EQ(sent, "\a");
  EXPECT_EQ(screen.Column, 70);

  Console::ResizeWindow(screen, 30, 5, sent);  // narrower than the notice: cut
  EXPECT_EQ(sent, "\x1b[H\x1b[2Jthe desk needs 80x24; this win");
  Console::ResizeWindow(screen, 80, 25, sent);
  EXPECT_EQ(sent, "\x1b[H\x1b[2J\x1b[1;1HMenu\x1b[22;70H");
}

// The notice lies over the bottom row: output that covers it draws it again,
// output that scrolls redraws the window, and clearing shows the row beneath.
TEST(ScreenModel, TheNoticeStaysOverTheBottomRowUntilCleared) {
  ScreenModel screen;
  std::string sent;
  Console::RenderClear(screen, sent);
  Console::RenderSetCursor(screen, 1, 25, sent);
  Console::RenderBytes(screen, "under", sent);
  Console::RenderSetCursor(screen, 4, 2, sent);
  sent.clear();
  Console::RenderNotice(screen, "waiting \x01", sent);
  EXPECT_EQ(sent, "\x1b[25;1H\x1b[Kwaiting ☺\x1b[2;4H");

  sent.clear();
  Console::RenderSetCursor(screen, 1, 25, sent);
  Console::RenderBytes(screen, "xy", sent);
  EXPECT_EQ(sent, "\x1b[25;1Hxy\x1b[25;1H\x1b[Kwaiting ☺\x1b[25;3H");
  EXPECT_EQ(Console::CellAt(screen, 1, 25), 'x');  // the screen changed beneath

  sent.clear();
  Console::RenderBytes(screen, "\r\n", sent);  // scrolls: "xyder" moves up
  EXPECT_EQ(sent, "\x1b[H\x1b[2J\x1b[24;1Hxyder\x1b[25;1H\x1b[Kwaiting ☺\x1b[25;1H");

  sent.clear();
  Console::ResizeWindow(screen, 12, 25, sent);  // too small: both notices, cut to the width
  EXPECT_EQ(sent, "\x1b[H\x1b[2Jthe desk nee\x1b[25;1H\x1b[Kwaiting ☺\x1b[1;12H");
  Console::ResizeWindow(screen, 80, 25, sent);
  sent.clear();
  Console::RenderClearNotice(screen, sent);
  Console::RenderClearNotice(screen, sent);  // a second clear sends nothing
  EXPECT_EQ(sent, "\x1b[25;1H\x1b[K\x1b[25;1H");
  Console::RenderSetCursor(screen, 1, 24, sent);
  Console::RenderNotice(screen, "", sent);  // an empty notice is none
  EXPECT_TRUE(screen.Notice.empty());
}

// A window one row short shows the 25 rows through 24: the screen's first
// row or its last, as the cursor needs, each scroll by one row.
TEST(ScreenModel, AWindowOneRowShortScrollsByOneRowWithTheCursor) {
  ScreenModel screen;
  std::string sent;
  Console::ResizeWindow(screen, 80, 24, sent);
  EXPECT_FALSE(Console::WindowTooSmall(screen));
  Console::RenderClear(screen, sent);
  Console::RenderBytes(screen, "top", sent);
  sent.clear();
  Console::RenderSetCursor(screen, 2, 25, sent);  // the window moves down: row 1 goes
  EXPECT_EQ(sent, "\x1b[24;1H\n\x1b[24;2H");
  EXPECT_EQ(screen.Offset, 1);
  sent.clear();
  Console::RenderBytes(screen, "end", sent);
  Console::RenderSetCursor(screen, 5, 2, sent);  // row 2 is in sight: no scroll
  EXPECT_EQ(sent, "end\x1b[1;5H");
  sent.clear();
  Console::RenderSetCursor(screen, 4, 1, sent);  // back up: row 25 goes, row 1 comes in
  EXPECT_EQ(sent, "\x1b[1;1H\x1bMtop\x1b[1;4H");
  EXPECT_EQ(screen.Offset, 0);

  // A line feed on the window's bottom row scrolls it; the row coming in
  // holds what was drawn there out of sight.
  Console::RenderSetCursor(screen, 1, 24, sent);
  sent.clear();
  Console::RenderBytes(screen, "\n", sent);
  EXPECT_EQ(sent, "\n\x1b[24;1H end\x1b[24;1H");
  EXPECT_EQ(screen.Offset, 1);
  // On the screen's last row window and screen scroll together.
  sent.clear();
  Console::RenderBytes(screen, "\n", sent);
  EXPECT_EQ(sent, "\n");
  EXPECT_EQ(Console::CellAt(screen, 2, 24), 'e');

  // A resize shows the rows the window showed, around the cursor.
  Console::ResizeWindow(screen, 80, 24, sent);
  EXPECT_EQ(sent, "\x1b[H\x1b[2J\x1b[23;1H end\x1b[24;1H");
  Console::ResizeWindow(screen, 80, 25, sent);
  EXPECT_EQ(screen.Offset, 0);
  Console::ResizeWindow(screen, 80, 23, sent);
  EXPECT_EQ(sent, "\x1b[H\x1b[2Jthe desk needs 80x24; this window is 80x23");
}

}  // namespace
