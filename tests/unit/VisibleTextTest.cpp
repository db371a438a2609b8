#include <gtest/gtest.h>

#include "text/VisibleText.h"

namespace Text {
namespace {

TEST(VisibleText, EscapesWhatATerminalWouldActOnAndKeepsText) {
  struct Case {
    std::string_view In;
    std::string_view Out;
  };
  for (const Case& c : {
           Case{"Oslo, \"RJ\" 07:45 \\", "Oslo, \"RJ\" 07:45 \\"},
           Case{"Москва ☺ 😀", "Москва ☺ 😀"},
           Case{"1\x1b[2J\x1b]0;pwn\x07", "1\\x1b[2J\\x1b]0;pwn\\x07"},
           Case{std::string_view("a\0b\r\n\t\x7f", 7), "a\\x00b\\x0d\\x0a\\x09\\x7f"},
           Case{"\xc2\x9b" "2J", "\\xc2\\x9b2J"},        // C1 CSI in UTF-8
           Case{"\x9b" "2J \xff \xc3", "\\x9b2J \\xff \\xc3"},  // not UTF-8; cut short
           Case{"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, surrogate
       }) {
    EXPECT_EQ(VisibleText(c.In), c.Out) << testing::PrintToString(std::string(c.In));
  }
}

// A server's message of several lines stays several lines; nothing else in
// it moves the terminal.
TEST(VisibleText, LinesKeepTheirBreaksAndTabs) {
  struct Case {
    std::string_view In;
    std::string_view Out;
  };
  for (const Case& c : {
           Case{"failed: No such file\n\tIs the server running?\n",
                "failed: No such file\n\tIs the server running?"},
           Case{"one\r\ntwo", "one\ntwo"},
           Case{"a\x1b[2J\nb\x07", "a\\x1b[2J\nb\\x07"},
           Case{"\n\n", ""},
       }) {
    EXPECT_EQ(VisibleLines(c.In), c.Out) << testing::PrintToString(std::string(c.In));
  }
}

}  // namespace
}  // namespace Text
