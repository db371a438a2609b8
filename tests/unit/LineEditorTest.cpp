/*
 * Feeds keys one at a time to a line editor and checks the text, the echo and whether Enter
 * completed the line. BeginLine starts each line on the same editor, which remembers the line
 * before: Ctrl-D brings back one character of it and Ctrl-F the rest, from the current position
 * on.
 */
#include "console/LineEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A backspace only moves the cursor, so a space wipes the character and a second backspace steps
// back over it.
const std::string RubOut = "\b \b";

std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Lines typed one after another into one editor; all but the last end with
// Enter. The last line's text, its echo and whether Enter completed it are
// what the case looks at.
struct Case {
  const char* Name;
  std::vector<std::string> Lines;
  std::string Text;
  std::string Echo;
  bool Complete;
};

TEST(LineEditor, KeysGiveTheLineAndItsEcho) {
  const std::string x126(126, 'x');
  // After "hello", typing J covers position 1, and two Ctrl-D copy positions 2 and 3, giving
  // "Jel". A zero byte announces a key without a character and takes the next byte with it, so the
  // \x0d after one is not Enter. The s suffix keeps those zeros in the string, and the split
  // literals stop a hex escape from swallowing the letter after it.
  const Case cases[] = {
      {"typed and completed", {"abc\r"}, "abc", "abc\r\n", true},
      {"upper half characters", {"\x8d\xe2"}, "\x8d\xe2", "\x8d\xe2", false},
      {"126 characters at most", {x126 + "yz"}, x126, x126, false},
      {"Backspace then deletes the 126th", {x126 + "y\b"}, x126.substr(1), x126 + RubOut, false},
      {"Backspace", {"ab\bc"}, "ac", "ab" + RubOut + "c", false},
      {"Ctrl-S", {"ab\x13"}, "a", "ab" + RubOut, false},
      {"Backspace on an empty line", {"\b\x13"}, "", "", false},
      {"Esc deletes the line", {"abc\x1b" "d"}, "d", "abc" + Repeat(RubOut, 3) + "d", false},
      {"Ctrl-A deletes the line", {"ab\x01"}, "", "ab" + Repeat(RubOut, 2), false},
      {"Ctrl-Backspace deletes the line", {"ab\x7f"}, "", "ab" + Repeat(RubOut, 2), false},
      {"Ctrl-D from the previous line", {"hello\r", "J\x04\x04"}, "Jel", "Jel", false},
      {"Ctrl-F from the previous line", {"hello\r", "J\x06"}, "Jello", "Jello", false},
      {"Ctrl-F stops at the end of the previous line", {"hello world\r", "hi\r", "\x06\x04"}, "hi", "hi",
       false},
      {"nothing comes back from two lines ago", {"123456\r", "12\r", "1234\x06\x04"}, "1234", "1234", false},
      {"Ctrl-F brings back deleted characters", {"abc\b\b\x06"}, "abc", "abc" + Repeat(RubOut, 2) + "bc",
       false},
      {"Ctrl-F after Esc", {"abc\x1b\x06"}, "abc", "abc" + Repeat(RubOut, 3) + "abc", false},
      {"Ctrl-F within 126", {x126 + "\r", "yy\x06"}, "yy" + x126.substr(2), "yy" + x126.substr(2), false},
      {"Ctrl-F on an empty memory", {"\x06\x04"}, "", "", false},
      {"keys without a character", {"a\x00\x48" "b\x00\x0d" "c"s}, "abc", "abc", false},
      {"other control codes", {"a\x1a\x03\t\n\x02" "b"}, "ab", "ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new editor for each case, so no remembered line reaches the next one.
    Console::LineEditor editor;
    std::string echo;
    bool complete = false;
    for (const std::string& line : c.Lines) {
      Console::BeginLine(editor);
      // Cleared per line, which leaves only the last line's echo to compare.
      echo.clear();
      complete = false;
      for (const char key : line) {
        // Guards the table itself: within one entry of Lines, Enter must be the last key.
        ASSERT_FALSE(complete) << "keys after Enter";
        // char may be signed; the cast keeps a key such as \x8d at 141 instead of a negative
        // value.
        complete = Console::EditKey(editor, static_cast<std::uint8_t>(key), echo);
      }
    }
    EXPECT_EQ(std::string(Console::LineText(editor)), c.Text);
    EXPECT_EQ(echo, c.Echo);
    EXPECT_EQ(complete, c.Complete);
  }
}

}  // namespace
