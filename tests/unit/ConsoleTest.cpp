// The console started on a pseudo-terminal of the test's own: keys in,
// drawing out, and the terminal's mode put back, with no program around it.
#include "console/Console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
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

TEST(Console, RunsOnTheDescriptorsItIsGiven) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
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

TEST(Console, RefusesADescriptorThatIsNoTerminal) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(Console::Start(ends[0], ends[1]));
  // Still the caller's: open and usable.
  EXPECT_EQ(write(ends[1], "x", 1), 1);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
