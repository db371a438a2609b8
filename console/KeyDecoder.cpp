#include "console/KeyDecoder.h"

#include <string>

#include "text/CodePage.h"
#include "text/Utf8Decode.h"

namespace Console {

namespace {

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Bell = 7;
constexpr std::uint8_t Cancel = 0x18;      // CAN and SUB abort a sequence
constexpr std::uint8_t Substitute = 0x1A;
constexpr std::uint8_t StringTerminator = '\\';  // ESC \ is ST
// An X10 mouse report: ESC [ M and three bytes of button and position.
constexpr std::size_t MouseReportLength = 6;
constexpr std::uint8_t Backspace = 8;
constexpr std::uint8_t CtrlBackspace = 127;
// Ctrl-@ sends a NUL; the PC gives it as 0 and scan code 3, which also keeps a
// lone 0 from ever reaching the key stream.
constexpr std::uint8_t CtrlAtScanCode = 3;
constexpr std::uint8_t AltOScanCode = 24;

// Cursor, editing and function keys as xterm, VT220, rxvt and the Linux
// console send them, each in its plain (unmodified) form.
constexpr KeySequence Sequences[] = {
    // Cursor keys: normal and application mode; rxvt's shifted (CSI) and
    // control (SS3) arrows in lower case.
    {"\x1b[A", 72}, {"\x1b[B", 80}, {"\x1b[C", 77}, {"\x1b[D", 75},
    {"\x1bOA", 72}, {"\x1bOB", 80}, {"\x1bOC", 77}, {"\x1bOD", 75},
    {"\x1b[a", 72}, {"\x1b[b", 80}, {"\x1b[c", 77}, {"\x1b[d", 75},
    {"\x1bOa", 72}, {"\x1bOb", 80}, {"\x1bOc", 77}, {"\x1bOd", 75},
    // Home and End: xterm's letters, VT220's Find and Select, rxvt's 7 and 8.
    {"\x1b[H", 71}, {"\x1b[F", 79}, {"\x1bOH", 71}, {"\x1bOF", 79},
    {"\x1b[1~", 71}, {"\x1b[4~", 79}, {"\x1b[7~", 71}, {"\x1b[8~", 79},
    {"\x1b[2~", 82}, {"\x1b[3~", 83}, {"\x1b[5~", 73}, {"\x1b[6~", 81},
    // Shift-Tab.
    {"\x1b[Z", 15},
    // F1 to F5: xterm's SS3 letters, VT220's numbers, the Linux console's [[.
    {"\x1bOP", 59}, {"\x1bOQ", 60}, {"\x1bOR", 61}, {"\x1bOS", 62},
    {"\x1b[11~", 59}, {"\x1b[12~", 60}, {"\x1b[13~", 61}, {"\x1b[14~", 62}, {"\x1b[15~", 63},
    {"\x1b[[A", 59}, {"\x1b[[B", 60}, {"\x1b[[C", 61}, {"\x1b[[D", 62}, {"\x1b[[E", 63},
    // F6 to F12.
    {"\x1b[17~", 64}, {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67}, {"\x1b[21~", 68},
    {"\x1b[23~", 133}, {"\x1b[24~", 134},
};

// Alt with a letter or digit: the PC numbers the keys along the rows.
struct AltRow {
  std::string_view Keys;
  std::uint8_t FirstScanCode;
};
constexpr AltRow AltRows[] = {
    {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890", 120}};

int AltScanCode(std::uint8_t character) {
  if (character >= 'A' && character <= 'Z') character = static_cast<std::uint8_t>(character - 'A' + 'a');
  for (const AltRow& row : AltRows) {
    const std::size_t at = row.Keys.find(static_cast<char>(character));
    if (at != std::string_view::npos) return row.FirstScanCode + static_cast<int>(at);
  }
  return -1;
}

int FindScanCode(std::string_view bytes) {
  for (const KeySequence& sequence : Sequences) {
    if (sequence.Bytes == bytes) return sequence.ScanCode;
  }
  return -1;
}

DecodedKey CharacterKey(std::uint8_t code, std::size_t used) {
  return {DecodeStatus::Key, 1, {code, 0}, used};
}

DecodedKey ScanCodeKey(int scanCode, std::size_t used) {
  return {DecodeStatus::Key, 2, {0, static_cast<std::uint8_t>(scanCode)}, used};
}

DecodedKey Swallow(std::size_t used) { return {DecodeStatus::Swallowed, 0, {0, 0}, used}; }

DecodedKey Refuse(std::size_t used) { return {DecodeStatus::Refused, 0, {0, 0}, used}; }

DecodedKey NeedMore() { return {}; }

// A sequence cut off by the end of the bytes: wait, or once the wait is over
// drop it whole.
DecodedKey Unfinished(std::span<const std::uint8_t> bytes, bool waitOver) {
  return waitOver ? Swallow(bytes.size()) : NeedMore();
}

bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool IsDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

std::string_view Text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ESC [ parameters final. Numeric parameters after the first are modifiers
// and are set aside; rxvt's modifier finals ^ $ @ stand for ~.
DecodedKey DecodeCsi(std::span<const std::uint8_t> bytes, bool waitOver) {
  if (bytes.size() > 2 && bytes[2] == '[') {  // the Linux console's ESC [ [ letter
    if (bytes.size() < 4) return Unfinished(bytes, waitOver);
    if (!IsFinal(bytes[3])) return Swallow(3);
    const int code = FindScanCode(Text(bytes.first(4)));
    return code >= 0 ? ScanCodeKey(code, 4) : Swallow(4);
  }

  std::size_t i = 2;
  while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
  const std::size_t parametersEnd = i;
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F && bytes[i] != '$') ++i;
  if (i == bytes.size()) return Unfinished(bytes, waitOver);
  const std::uint8_t final = bytes[i];
  // A byte that cannot belong to the sequence ends it; it starts the next key.
  if (!IsFinal(final) && final != '$') return Swallow(i);
  const std::size_t used = i + 1;
  if (parametersEnd != i) return Swallow(used);  // no key has intermediate bytes
  if (final == 'M' && parametersEnd == 2) {
    if (bytes.size() < MouseReportLength) return Unfinished(bytes, waitOver);
    return Swallow(MouseReportLength);  // its three bytes may be anything
  }

  const std::string_view parameters = Text(bytes.subspan(2, parametersEnd - 2));
  if (parameters.find_first_not_of("0123456789;") != std::string_view::npos) return Swallow(used);

  int code = -1;
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    std::string plain = "\x1b[";
    plain += parameters.substr(0, parameters.find(';'));
    plain += '~';
    code = FindScanCode(plain);
  } else {
    std::string plain = "\x1b[";
    plain += static_cast<char>(final);
    code = FindScanCode(plain);
    // xterm sends modified SS3 keys (F1 to F4) as CSI 1;m letter.
    if (code < 0 && !parameters.empty()) {
      plain[1] = 'O';
      code = FindScanCode(plain);
    }
  }
  return code >= 0 ? ScanCodeKey(code, used) : Swallow(used);
}

// ESC O, optionally modifier digits, final. ESC O alone, or followed by
// something that cannot continue it, is Alt-O.
DecodedKey DecodeSs3(std::span<const std::uint8_t> bytes, bool waitOver) {
  if (bytes.size() == 2) return waitOver ? ScanCodeKey(AltOScanCode, 2) : NeedMore();
  std::size_t i = 2;
  while (i < bytes.size() && (IsDigit(bytes[i]) || bytes[i] == ';')) ++i;
  if (i == bytes.size()) return Unfinished(bytes, waitOver);
  if (!IsFinal(bytes[i])) return i == 2 ? ScanCodeKey(AltOScanCode, 2) : Swallow(i);
  std::string plain = "\x1bO";
  plain += static_cast<char>(bytes[i]);
  const int code = FindScanCode(plain);
  return code >= 0 ? ScanCodeKey(code, i + 1) : Swallow(i + 1);
}

// OSC (ESC ]), DCS (ESC P), SOS (ESC X), PM (ESC ^) and APC (ESC _) open a
// string that only BEL or ST ends.
bool OpensString(std::uint8_t byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

// ESC P and ESC X alone are Alt-Shift-P and Alt-Shift-X; with more bytes at
// hand they open a string. An Esc inside that is not ST ends the string and
// starts the next sequence.
DecodedKey DecodeString(std::span<const std::uint8_t> bytes, bool waitOver) {
  if (bytes.size() == 2) {
    if (!waitOver) return NeedMore();
    const int alt = AltScanCode(bytes[1]);
    return alt >= 0 ? ScanCodeKey(alt, 2) : Swallow(2);
  }
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == Bell || byte == Cancel || byte == Substitute) return Swallow(i + 1);
    if (byte != Esc) continue;
    if (i + 1 == bytes.size()) break;
    return bytes[i + 1] == StringTerminator ? Swallow(i + 2) : Swallow(i);
  }
  return Unfinished(bytes, waitOver);
}

DecodedKey DecodeEscape(std::span<const std::uint8_t> bytes, bool waitOver) {
  if (bytes.size() == 1) return waitOver ? CharacterKey(Esc, 1) : NeedMore();
  const std::uint8_t next = bytes[1];
  if (next == Esc) return CharacterKey(Esc, 1);  // the first of two is a lone Esc
  if (next == '[') return DecodeCsi(bytes, waitOver);
  if (next == 'O') return DecodeSs3(bytes, waitOver);
  if (OpensString(next)) return DecodeString(bytes, waitOver);
  const int alt = AltScanCode(next);
  if (alt >= 0) return ScanCodeKey(alt, 2);
  // Alt with any other character is no key: drop the pair, a multi-byte
  // character whole.
  if (next < 0x80) return Swallow(2);
  const Text::Utf8Decoded character = Text::DecodeUtf8(bytes.subspan(1));
  if (character.Status == Text::Utf8Status::NeedMore) return Unfinished(bytes, waitOver);
  return Swallow(1 + character.Used);
}

}  // namespace

std::span<const KeySequence> KeySequences() { return Sequences; }

DecodedKey DecodeKey(std::span<const std::uint8_t> bytes, bool waitOver, std::uint8_t eraseCode) {
  const std::uint8_t first = bytes[0];
  if (first == Esc) return DecodeEscape(bytes, waitOver);
  if (first == 0) return ScanCodeKey(CtrlAtScanCode, 1);
  if (first == eraseCode) return CharacterKey(Backspace, 1);
  // With the erase key on 127, a terminal sends 8 for Ctrl-Backspace.
  if (first == Backspace && eraseCode == CtrlBackspace) return CharacterKey(CtrlBackspace, 1);
  if (first < 0x80) return CharacterKey(first, 1);

  // A character the code page lacks, or bytes that are no character, are
  // refused rather than dropped, so that the clerk can be told.
  const Text::Utf8Decoded character = Text::DecodeUtf8(bytes);
  switch (character.Status) {
    case Text::Utf8Status::Character: {
      const int code = Text::CodePageByte(character.Character);
      if (code >= 0) return CharacterKey(static_cast<std::uint8_t>(code), character.Used);
      return Refuse(character.Used);
    }
    case Text::Utf8Status::NeedMore: return waitOver ? Refuse(bytes.size()) : NeedMore();
    case Text::Utf8Status::Invalid: break;
  }
  return Refuse(character.Used);
}

SkipMode SkipModeFor(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != Esc) return SkipMode::None;
  if (bytes[1] == '[' || bytes[1] == 'O') return SkipMode::ControlSequence;
  if (OpensString(bytes[1]))
    return bytes.back() == Esc ? SkipMode::ControlStringEsc : SkipMode::ControlString;
  return SkipMode::None;
}

SkipStep SkipByte(SkipMode mode, std::uint8_t byte) {
  switch (mode) {
    case SkipMode::None: return {SkipMode::None, false};
    case SkipMode::ControlSequence:
      if (byte >= 0x20 && byte <= 0x3F) return {SkipMode::ControlSequence, true};
      return {SkipMode::None, IsFinal(byte)};
    case SkipMode::ControlString:
      if (byte == Bell || byte == Cancel || byte == Substitute) return {SkipMode::None, true};
      return {byte == Esc ? SkipMode::ControlStringEsc : SkipMode::ControlString, true};
    case SkipMode::ControlStringEsc:
      return {SkipMode::None, byte == StringTerminator};
  }
  return {SkipMode::None, false};
}

}  // namespace Console
