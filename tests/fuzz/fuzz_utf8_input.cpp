// The UTF-8 decoder on arbitrary bytes, against a reading of the encoding's
// table of well-formed sequences: well-formed characters come out as their
// value, those of the code page round-trip through its glyph, everything
// else is dropped a piece at a time, and only a cut-off sequence waits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "text/CodePage.h"
#include "text/Utf8Decode.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Text::Utf8Decoded;
using Text::Utf8Status;
using Fuzz::Require;

enum class Form : std::uint8_t { WellFormed, Incomplete, IllFormed };

struct Reading {
  Form Kind = Form::IllFormed;
  std::size_t Length = 0;  // of the sequence; for ill-formed, the bytes before the bad one
  char32_t Character = 0;
};

struct Range {
  std::uint8_t Low;
  std::uint8_t High;
};

// The well-formed byte sequences, by lead byte: the allowed range of each
// following byte.
struct Row {
  Range Lead;
  std::size_t Length;
  Range Second;
};

constexpr Row Rows[] = {
    {{0x00, 0x7F}, 1, {0, 0}},       {{0xC2, 0xDF}, 2, {0x80, 0xBF}},
    {{0xE0, 0xE0}, 3, {0xA0, 0xBF}}, {{0xE1, 0xEC}, 3, {0x80, 0xBF}},
    {{0xED, 0xED}, 3, {0x80, 0x9F}}, {{0xEE, 0xEF}, 3, {0x80, 0xBF}},
    {{0xF0, 0xF0}, 4, {0x90, 0xBF}}, {{0xF1, 0xF3}, 4, {0x80, 0xBF}},
    {{0xF4, 0xF4}, 4, {0x80, 0x8F}},
};

bool In(std::uint8_t byte, Range range) { return byte >= range.Low && byte <= range.High; }

Reading Read(std::span<const std::uint8_t> bytes) {
  for (const Row& row : Rows) {
    if (!In(bytes[0], row.Lead)) continue;
    const std::uint8_t leadBits = row.Length == 1 ? 0x7F : static_cast<std::uint8_t>(0x7F >> row.Length);
    char32_t character = bytes[0] & leadBits;
    for (std::size_t i = 1; i < row.Length; ++i) {
      if (i >= bytes.size()) return {Form::Incomplete, 0, 0};
      const Range allowed = i == 1 ? row.Second : Range{0x80, 0xBF};
      if (!In(bytes[i], allowed)) return {Form::IllFormed, i, 0};
      character = (character << 6) | (bytes[i] & 0x3F);
    }
    return {Form::WellFormed, row.Length, character};
  }
  return {Form::IllFormed, 1, 0};
}

void CheckStep(std::span<const std::uint8_t> bytes) {
  const Utf8Decoded decoded = Text::DecodeUtf8(bytes);
  Require(decoded.Used <= bytes.size(), "used more bytes than given");
  const Reading reading = Read(bytes);
  switch (reading.Kind) {
    case Form::Incomplete:
      Require(decoded.Status == Utf8Status::NeedMore && decoded.Used == 0,
              "a cut-off sequence does not wait");
      return;
    case Form::IllFormed:
      Require(decoded.Status == Utf8Status::Invalid, "an ill-formed sequence is not refused");
      Require(decoded.Used == reading.Length, "an ill-formed sequence drops the wrong bytes");
      return;
    case Form::WellFormed:
      break;
  }
  Require(decoded.Status == Utf8Status::Character, "a well-formed sequence is refused");
  Require(decoded.Used == reading.Length, "a character takes the wrong number of bytes");
  Require(decoded.Character == reading.Character, "a character decodes to the wrong value");
  const int code = Text::CodePageByte(decoded.Character);
  if (code >= 128) {
    const std::string_view glyph = Text::Glyph(static_cast<std::uint8_t>(code));
    const std::string_view typed(reinterpret_cast<const char*>(bytes.data()), decoded.Used);
    Require(glyph == typed, "the glyph of a typed character is not what was typed");
  } else if (code >= 0) {
    Require(decoded.Used == 1 && code == bytes[0], "ASCII is not itself");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // Decoded as typing arrives: each step takes at least a byte, and only a
  // cut-off sequence at the very end is left.
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::span<const std::uint8_t> rest = bytes.subspan(at);
    CheckStep(rest);
    const Utf8Decoded decoded = Text::DecodeUtf8(rest);
    if (decoded.Status == Utf8Status::NeedMore) {
      Require(rest.size() < 4, "a wait with a whole sequence's bytes at hand");
      break;
    }
    Require(decoded.Used >= 1, "a step that takes nothing");
    at += decoded.Used;
  }
  return 0;
}
