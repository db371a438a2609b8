#pragma once
// The console's edited line entry: the keys of a typed line and the line
// memory that Ctrl-D and Ctrl-F bring characters back from. Pure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Console {

constexpr std::size_t LongestLine = 126;

struct LineEditor {
  // One buffer: the line being typed, and past its end what the buffer held
  // before: the rest of the previous line, or characters deleted from this one.
  std::uint8_t Memory[LongestLine + 1] = {};
  std::size_t Length = 0;
  bool SkipScanCode = false;  // the last key was the 0 of a key without a character
};

// Starts a new line; the memory keeps its contents.
void BeginLine(LineEditor& editor);

// Applies one key code. Appends to echo the bytes the console writes for it.
// Returns true when the key was Enter, which completes the line.
bool EditKey(LineEditor& editor, std::uint8_t key, std::string& echo);

// The characters of the line typed so far.
std::string_view LineText(const LineEditor& editor);

}  // namespace Console
