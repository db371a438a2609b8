// The width rules of the write operations, read from the terminal the
// console sends them to.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <string_view>

#include "console/Console.h"
#include "screens/IoResult.h"
#include "screens/StopCodes.h"
#include "screens/TextOutput.h"

namespace {

using namespace Screens;

// Ends every check's output, so that a read knows when it has all of it.
constexpr std::string_view Mark = "#";

class TextOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    IoResult();
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ASSERT_TRUE(Console::Start(slave, slave));
  }
  void TearDown() override {
    IoResult();
    Console::Close();
    close(master);
  }

  // What the terminal received since the last look, the mark left out.
  std::string Shown() {
    IoResult();  // a pending result would hold back the mark too
    Console::Write(Mark);
    Console::EndStatement();
    std::string text;
    char buffer[256];
    pollfd ready{master, POLLIN, 0};
    while (!text.ends_with(Mark) && poll(&ready, 1, 5000) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(text.ends_with(Mark)) << text;
    if (text.ends_with(Mark)) text.resize(text.size() - Mark.size());
    return text;
  }

  int master = -1;
  int slave = -1;
};

TEST_F(TextOutputTest, NumbersAreRightAlignedAndNeverCut) {
  struct NumberCase {
    std::int32_t Value;
    std::int16_t Width;
    std::string_view Written;
  };
  const NumberCase cases[] = {
      {7, 3, "  7"},
      {12345, 3, "12345"},
      {12345, 5, "12345"},
      {-5, 4, "  -5"},
      {0, 0, "0"},
      {42, -10, "42"},
      {std::numeric_limits<std::int32_t>::min(), 0, "-2147483648"},
      {std::numeric_limits<std::int32_t>::max(), 11, " 2147483647"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value << " in width " << c.Width);
    WriteNumber(c.Value, c.Width);
    EXPECT_EQ(Shown(), c.Written);
    EXPECT_EQ(Text::DecimalText(c.Value),
              std::string_view(c.Written).substr(c.Written.find_first_not_of(' ')));
  }
}

TEST_F(TextOutputTest, TextsAndCharactersGetBlanksInFront) {
  WriteText("ab", 5);
  WriteText("|");
  WriteText("ab", 0);
  WriteText("ab", -5);
  WriteText("abcdef", 3);
  WriteText("", 2);
  WriteText("|");
  EXPECT_EQ(Shown(), "   ab|abab" "abcdef" "  |");

  WriteText("x", 0);
  WriteText("y", 1);
  WriteText("z", 4);
  WriteText("w", -1);
  WriteText("\x8f", 2);  // a code page letter, shown as its glyph
  EXPECT_EQ(Shown(), "xy   zw \xd0\x9f");
}

TEST_F(TextOutputTest, StatementItemsFollowOneAnother) {
  WriteText("Plane number: ");
  WriteNumber(512);
  WriteLineEnd();
  EXPECT_FALSE(ResultPending());
  EXPECT_EQ(Shown(), "Plane number: 512\r\n");
}

TEST_F(TextOutputTest, NothingIsWrittenWhileAResultIsPending) {
  SetResult(Screens::Code::DiskWrite);
  WriteText("a");
  WriteNumber(1, 4);
  WriteText("c");
  WriteLineEnd();
  EXPECT_EQ(IoResult(), Screens::Code::DiskWrite);
  EXPECT_EQ(Shown(), "");
}

}  // namespace
