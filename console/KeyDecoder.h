#pragma once
// Turns the bytes a terminal sends for keys into the console's key codes:
// a character's code page 866 code, or 0 followed by a PC scan code for a key
// without a character. Pure: fed bytes, it needs no terminal.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Console {

// How long a lone Esc waits for the rest of a sequence. A terminal sends a
// key's sequence in one write, so its bytes come together, even over a slow
// remote link seldom more than a few milliseconds apart; and a wait much
// above 50 ms is felt as a lag on the Esc key itself. 40 ms lies between.
constexpr int EscapeWaitMs = 40;

enum class DecodeStatus : std::uint8_t {
  Key,        // Codes[0..Count) are keys; Used bytes were taken
  NeedMore,   // the bytes are the start of a sequence; wait for more
  Swallowed,  // Used bytes form something that is no key; drop them
  Refused,    // Used bytes are a typed character the code page lacks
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

// A sequence too long to hold whole is dropped byte by byte as it comes, by
// its grammar: a control sequence (CSI, SS3) up to its final byte, a control
// string (OSC, DCS, SOS, PM, APC) up to BEL or ST.
enum class SkipMode : std::uint8_t { None, ControlSequence, ControlString, ControlStringEsc };

// The mode in which to drop the rest of the sequence that bytes begin (bytes
// for which DecodeKey needs more); None when they begin no sequence.
SkipMode SkipModeFor(std::span<const std::uint8_t> bytes);

struct SkipStep {
  SkipMode Mode = SkipMode::None;
  // False when the byte does not belong to the sequence: it ends it and is
  // decoded as the start of what follows. After ControlStringEsc that is an
  // Esc followed by this byte.
  bool Consumed = true;
};
SkipStep SkipByte(SkipMode mode, std::uint8_t byte);

}  // namespace Console
