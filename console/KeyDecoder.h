#pragma once
// Turns the bytes a terminal sends for keys into the console's key codes:
// a character's code page 866 code, or 0 followed by a PC scan code for a key
// without a character. Pure: fed bytes, it needs no terminal.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Console {

// How long a lone Esc waits for the rest of a sequence.
constexpr int EscapeWaitMs = 40;

enum class DecodeStatus : std::uint8_t {
  Key,        // Codes[0..Count) are keys; Used bytes were taken
  NeedMore,   // the bytes are the start of a sequence; wait for more
  Swallowed,  // Used bytes form something that is no key; drop them
};

struct DecodedKey {
  DecodeStatus Status = DecodeStatus::NeedMore;
  std::uint8_t Count = 0;
  std::uint8_t Codes[2] = {0, 0};
  std::size_t Used = 0;
};

// A terminal's byte sequence for a key without a character, and its PC scan
// code. Modifier forms (ESC[1;5A, ESC[3;5~) are looked up by their plain form.
struct KeySequence {
  std::string_view Bytes;
  std::uint8_t ScanCode = 0;
};

// The table the decoder works from.
std::span<const KeySequence> KeySequences();

// Decodes the first key in bytes (which must not be empty). waitOver says that
// no further byte came within EscapeWaitMs, so a partial sequence is final.
// eraseCode is the terminal's erase character (VERASE), delivered as Backspace.
DecodedKey DecodeKey(std::span<const std::uint8_t> bytes, bool waitOver, std::uint8_t eraseCode);

}  // namespace Console
