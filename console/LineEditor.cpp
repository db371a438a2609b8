#include "console/LineEditor.h"

#include <algorithm>
#include <iterator>

namespace Console {

namespace {

constexpr std::uint8_t CtrlA = 1;
constexpr std::uint8_t CtrlD = 4;
constexpr std::uint8_t CtrlF = 6;
constexpr std::uint8_t Backspace = 8;
constexpr std::uint8_t Enter = 13;
constexpr std::uint8_t CtrlS = 19;
constexpr std::uint8_t Esc = 27;
constexpr std::uint8_t CtrlBackspace = 127;

constexpr std::string_view RubOut = "\b \b";
constexpr std::string_view LineEnd = "\r\n";

bool IsCharacter(std::uint8_t code) { return code >= 32 && code != 127; }

void Append(LineEditor& editor, std::uint8_t code, std::string& echo) {
  if (editor.Length >= LongestLine) return;
  editor.Memory[editor.Length++] = code;
  echo += static_cast<char>(code);
}

// The character stays in the memory, where Ctrl-D and Ctrl-F find it again.
void DeleteLast(LineEditor& editor, std::string& echo) {
  if (editor.Length == 0) return;
  --editor.Length;
  echo += RubOut;
}

// Brings back the character that the memory holds at the end of the line,
// unless it is a control code or the line is full.
bool BringBack(LineEditor& editor, std::string& echo) {
  if (editor.Length >= LongestLine || !IsCharacter(editor.Memory[editor.Length])) return false;
  echo += static_cast<char>(editor.Memory[editor.Length]);
  ++editor.Length;
  return true;
}

}  // namespace

void BeginLine(LineEditor& editor) {
  editor.Length = 0;
  editor.SkipScanCode = false;
}

bool EditKey(LineEditor& editor, std::uint8_t key, std::string& echo) {
  // A key without a character comes as 0 and its scan code; the scan code is
  // skipped whatever its value.
  if (editor.SkipScanCode) {
    editor.SkipScanCode = false;
    return false;
  }
  if (key == 0) {
    editor.SkipScanCode = true;
    return false;
  }
  if (IsCharacter(key)) {
    Append(editor, key, echo);
    return false;
  }
  switch (key) {
    case Backspace:
    case CtrlS:
      DeleteLast(editor, echo);
      break;
    case Esc:
    case CtrlA:
    case CtrlBackspace:
      while (editor.Length > 0) DeleteLast(editor, echo);
      break;
    case CtrlD:
      BringBack(editor, echo);
      break;
    case CtrlF:
      while (BringBack(editor, echo)) {
      }
      break;
    case Enter:
      // The memory now holds this line alone: its CR ends what Ctrl-F brings
      // back on the next line, and nothing of older lines lies beyond it.
      editor.Memory[editor.Length] = Enter;
      std::fill(std::begin(editor.Memory) + editor.Length + 1, std::end(editor.Memory), 0);
      echo += LineEnd;
      return true;
    default:
      break;  // other control codes are ignored
  }
  return false;
}

std::string_view LineText(const LineEditor& editor) {
  return {reinterpret_cast<const char*>(editor.Memory), editor.Length};
}

}  // namespace Console
