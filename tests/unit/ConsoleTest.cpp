// The console started on a pseudo-terminal of the test's own: keys in,
// drawing out, and the terminal's mode put back, with no program around it.
#include "console/Console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <vterm.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// What the terminal has received, until the text ends with end or a wait
// for more runs out.
std::string ReadUntil(int fd, std::string_view end) {
  std::string text;
  char buffer[256];
  pollfd ready{fd, POLLIN, 0};
  while (!text.ends_with(end) && poll(&ready, 1, 5000) > 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A pseudo-terminal of 80 columns and 25 rows, as the desk's screen is.
void OpenTerminal(int& master, int& slave) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
}

TEST(Console, RunsOnTheDescriptorsItIsGiven) {
  int master = -1;
  int slave = -1;
  ASSERT_NO_FATAL_FAILURE(OpenTerminal(master, slave));
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(Console::Start(slave, slave));
  ASSERT_EQ(write(master, "a\x1b[A\xc3\xa9" "b", 7), 7);
  EXPECT_EQ(Console::GetKey(), 'a');
  EXPECT_EQ(Console::GetKey(), 0);
  EXPECT_EQ(Console::GetKey(), 72);
  EXPECT_EQ(Console::GetKey(), 'b');  // é carries no code
  Console::SetCursor(3, 2);
  Console::Write("hi");
  Console::EndStatement();
  EXPECT_EQ(ReadUntil(master, "hi"), "\x1b[2;3Hhi");
  Console::Close();

  // The console closed the descriptor it was given; the mode is as it was.
  termios after{};
  const int again = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(again, 0);
  ASSERT_EQ(tcgetattr(again, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  close(again);
  close(master);
}

// The break is handed back, never acted on: the key read gives none, the
// statement's end reports it, and "^C" goes out only when the caller takes it.
TEST(Console, HandsTheBreakBackToTheCaller) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(Console::Start(slave, slave));
  ASSERT_EQ(write(master, "ab", 2), 2);
  EXPECT_EQ(Console::GetKey(), 'a');
  std::raise(SIGINT);
  EXPECT_TRUE(Console::BreakPending());
  EXPECT_EQ(Console::GetKey(), std::nullopt);
  EXPECT_FALSE(Console::TakeAnyKey());
  EXPECT_EQ(Console::ReadLine(), std::nullopt);
  EXPECT_FALSE(Console::EndStatement());  // nothing was written
  Console::Write("x");
  EXPECT_TRUE(Console::EndStatement());
  EXPECT_EQ(ReadUntil(master, "x"), "x");

  Console::TakeBreak();
  EXPECT_FALSE(Console::BreakPending());
  Console::Close();
  EXPECT_EQ(ReadUntil(master, "^C\r\n"), "^C\r\n");
  close(master);
}

TEST(Console, RefusesADescriptorThatIsNoTerminal) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(Console::Start(ends[0], ends[1]));
  // Still the caller's: open and usable.
  EXPECT_EQ(write(ends[1], "x", 1), 1);
  close(ends[0]);
  close(ends[1]);
}

// The terminal as a user sees it, fed with what the console sent.
struct Shown {
  VTerm* Terminal = vterm_new(25, 80);
  VTermScreen* Screen = nullptr;
  Shown() {
    vterm_set_utf8(Terminal, 1);
    Screen = vterm_obtain_screen(Terminal);
    vterm_screen_reset(Screen, 1);
  }
  ~Shown() { vterm_free(Terminal); }
  void Feed(const std::string& bytes) { vterm_input_write(Terminal, bytes.data(), bytes.size()); }
  // ASCII alone, which is all these checks show.
  std::string Row(int row) const {
    int rows = 0;
    int columns = 0;
    vterm_get_size(Terminal, &rows, &columns);
    std::string line;
    for (int column = 0; column < columns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(Screen, VTermPos{row - 1, column}, &cell);
      line += cell.chars[0] == 0 ? ' ' : static_cast<char>(cell.chars[0]);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
  }
  std::pair<int, int> Cursor() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(Terminal), &position);
    return {position.col + 1, position.row + 1};
  }
};

// A wait inside an operation reads no key: the notice goes out at once, over
// the bottom row, follows a resize and gives the row back when cleared.
TEST(Console, ANoticeOnTheBottomRowWithoutTheKeyLoop) {
  int master = -1;
  int slave = -1;
  ASSERT_NO_FATAL_FAILURE(OpenTerminal(master, slave));
  ASSERT_TRUE(Console::Start(slave, slave));
  Shown shown;
  Console::SetCursor(1, 25);
  Console::Write("the last row");
  Console::SetCursor(10, 3);
  Console::EndStatement();
  const std::string cursorBack = "\x1b[3;10H";
  shown.Feed(ReadUntil(master, cursorBack));

  Console::ShowNotice("waiting for another desk using vorla.dat");
  shown.Feed(ReadUntil(master, cursorBack));
  EXPECT_EQ(shown.Row(25), "waiting for another desk using vorla.dat");
  EXPECT_EQ(shown.Cursor(), std::make_pair(10, 3));
  Console::ShowNotice("waiting for the base's server (12 s)");  // shorter: nothing of the old left
  shown.Feed(ReadUntil(master, cursorBack));
  EXPECT_EQ(shown.Row(25), "waiting for the base's server (12 s)");

  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  vterm_set_size(shown.Terminal, 30, 100);
  std::raise(SIGWINCH);  // the test is not the terminal's foreground: no one else sends it
  Console::ShowNotice(std::string(120, 'w'));
  shown.Feed(ReadUntil(master, cursorBack));
  EXPECT_EQ(shown.Row(30), std::string(100, 'w'));
  EXPECT_EQ(shown.Row(25), "the last row");
  EXPECT_EQ(shown.Cursor(), std::make_pair(10, 3));

  Console::ClearNotice();
  shown.Feed(ReadUntil(master, cursorBack));
  EXPECT_EQ(shown.Row(30), "");
  EXPECT_EQ(shown.Row(25), "the last row");
  EXPECT_EQ(shown.Cursor(), std::make_pair(10, 3));
  Console::Close();
  close(master);
}

}  // namespace
