#include "console/KeyDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Console::DecodedKey;
using Console::DecodeKey;
using Console::DecodeStatus;

constexpr std::uint8_t Erase = 127;

DecodedKey Decode(std::string_view bytes, bool waitOver = false, std::uint8_t erase = Erase) {
  return DecodeKey({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, waitOver, erase);
}

std::string Describe(const DecodedKey& key) {
  static const char* const Names[] = {"Key", "NeedMore", "Swallowed", "Refused"};
  std::string text = Names[static_cast<int>(key.Status)];
  for (int i = 0; i < key.Count; ++i) text.append(" ").append(std::to_string(key.Codes[i]));
  return text + " used " + std::to_string(key.Used);
}

std::string KeyText(std::vector<int> codes, std::size_t used) {
  DecodedKey key{DecodeStatus::Key, static_cast<std::uint8_t>(codes.size()), {0, 0}, used};
  for (std::size_t i = 0; i < codes.size(); ++i) key.Codes[i] = static_cast<std::uint8_t>(codes[i]);
  return Describe(key);
}

std::string SwallowedText(std::size_t used) { return Describe({DecodeStatus::Swallowed, 0, {0, 0}, used}); }

// Decodes everything in bytes as a console would: keys in order, swallowed
// sequences dropped, and a partial sequence at the end finished by the wait.
std::vector<int> DecodeAll(std::string_view bytes) {
  std::vector<int> codes;
  while (!bytes.empty()) {
    DecodedKey key = Decode(bytes);
    if (key.Status == DecodeStatus::NeedMore) key = Decode(bytes, true);
    for (int i = 0; i < key.Count; ++i) codes.push_back(key.Codes[i]);
    bytes.remove_prefix(key.Used);
  }
  return codes;
}

TEST(KeyDecoder, EveryTableSequenceGivesItsScanCodeAndNeedsAllItsBytes) {
  for (const Console::KeySequence& sequence : Console::KeySequences()) {
    const std::string bytes(sequence.Bytes);
    SCOPED_TRACE(bytes.substr(1));
    EXPECT_EQ(Describe(Decode(bytes)), KeyText({0, sequence.ScanCode}, bytes.size()));
    // The key typed after it is not eaten.
    EXPECT_EQ(Describe(Decode(bytes + "x")), KeyText({0, sequence.ScanCode}, bytes.size()));
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      EXPECT_EQ(Decode(bytes.substr(0, cut)).Status, DecodeStatus::NeedMore) << cut;
    }
  }
}

TEST(KeyDecoder, ModifierFormsGiveThePlainKey) {
  struct Case {
    std::string_view Bytes;
    int ScanCode;
  };
  const Case cases[] = {
      {"\x1b[1;5A", 72},  {"\x1b[1;2D", 75},  {"\x1b[1;3H", 71}, {"\x1b[1;5F", 79},
      {"\x1b[3;5~", 83},  {"\x1b[24;2~", 134}, {"\x1b[1;2P", 59}, {"\x1b[1;5S", 62},
      {"\x1b[2^", 82},    {"\x1b[5$", 73},     {"\x1b[6@", 81},   {"\x1bO5P", 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Bytes.substr(1)));
    EXPECT_EQ(Describe(Decode(c.Bytes)), KeyText({0, c.ScanCode}, c.Bytes.size()));
  }
}

TEST(KeyDecoder, LoneEscWaitsThenIsEsc) {
  EXPECT_EQ(Decode("\x1b").Status, DecodeStatus::NeedMore);
  EXPECT_EQ(Describe(Decode("\x1b", true)), KeyText({27}, 1));
  // Esc Esc: the first is a lone Esc, the second starts over.
  EXPECT_EQ(Describe(Decode("\x1b\x1b")), KeyText({27}, 1));
  EXPECT_EQ(DecodeAll("\x1b\x1b[A"), (std::vector<int>{27, 0, 72}));
}

TEST(KeyDecoder, UnknownSequencesAreSwallowedWholeAndSpareTheNextKey) {
  struct Case {
    std::string_view Bytes;
    bool WaitOver;
    std::size_t Used;
  };
  const Case cases[] = {
      {"\x1b[99~x", false, 5},     // a number no key has
      {"\x1b[?1;2cx", false, 7},   // a private parameter
      {"\x1b[1!qx", false, 5},     // an intermediate byte
      {"\x1b[Xx", false, 3},       // a letter no key has
      {"\x1bOzx", false, 3},
      {"\x1b[[Zx", false, 4},
      {"\x1b[1\r", false, 3},      // cut off by a control byte, which is kept
      {"\x1b[1\x1b[A", false, 3},  // cut off by the next sequence
      {"\x1b[1;5", true, 5},       // cut off by the end of the wait
      {"\x1b[", true, 2},
      {"\x1bO1", true, 3},
      {"\x1b,x", false, 2},        // Alt with a character that has no scan code
      {"\x1b\x7f", false, 2},
      {"\x1b\xd0\xb9x", false, 3},  // Alt with a Cyrillic letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Bytes.substr(1)));
    EXPECT_EQ(Describe(Decode(c.Bytes, c.WaitOver)), SwallowedText(c.Used));
  }
  EXPECT_EQ(DecodeAll("\x1b[99~a\x1b[1\r\x1b[A"), (std::vector<int>{'a', 13, 0, 72}));
}

TEST(KeyDecoder, AltWithLetterOrDigitGivesItsScanCode) {
  struct Case {
    char Key;
    int ScanCode;
  };
  const Case cases[] = {{'q', 16}, {'p', 25}, {'a', 30}, {'l', 38}, {'z', 44}, {'m', 50},
                        {'Q', 16}, {'M', 50}, {'b', 48}, {'1', 120}, {'9', 128}, {'0', 129}};
  for (const Case& c : cases) {
    const std::string bytes = std::string("\x1b") + c.Key;
    SCOPED_TRACE(bytes.substr(1));
    EXPECT_EQ(Describe(Decode(bytes)), KeyText({0, c.ScanCode}, 2));
  }
  // Small o needs no wait; capital O may start a sequence until the wait is over.
  EXPECT_EQ(Describe(Decode("\x1bo")), KeyText({0, 24}, 2));
  EXPECT_EQ(Decode("\x1bO").Status, DecodeStatus::NeedMore);
  EXPECT_EQ(Describe(Decode("\x1bO", true)), KeyText({0, 24}, 2));
  EXPECT_EQ(Describe(Decode("\x1bO\r")), KeyText({0, 24}, 2));
}

TEST(KeyDecoder, ControlBytesAndTheEraseKey) {
  struct Case {
    std::string_view Bytes;
    std::uint8_t Erase;
    std::vector<int> Codes;
  };
  const Case cases[] = {
      {"\x7f", 127, {8}},    // the erase key is Backspace
      {"\x08", 127, {127}},  // and 8 is then Ctrl-Backspace
      {"\x08", 8, {8}},
      {"\x7f", 8, {127}},
      {"\r", 127, {13}},
      {"\x03", 127, {3}},
      {"\x1a", 127, {26}},
      {"\x13", 127, {19}},
      {"\n", 127, {10}},
      {std::string_view("\0", 1), 127, {0, 3}},  // Ctrl-@ never gives a lone 0
      {"A", 127, {'A'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Bytes[0]));
    EXPECT_EQ(Describe(Decode(c.Bytes, false, c.Erase)), KeyText(c.Codes, 1));
  }
}

TEST(KeyDecoder, Utf8BecomesCodePageBytes) {
  EXPECT_EQ(Describe(Decode("\xd0\x9d")), KeyText({141}, 2));      // Н
  EXPECT_EQ(Describe(Decode("\xd1\x82z")), KeyText({226}, 2));     // т
  EXPECT_EQ(Describe(Decode("\xd0\x81")), KeyText({0xF0}, 2));     // Ё
  EXPECT_EQ(Describe(Decode("\xe2\x95\x94")), KeyText({0xC9}, 3)); // ╔
  EXPECT_EQ(Decode("\xd0").Status, DecodeStatus::NeedMore);
}

TEST(KeyDecoder, CharactersTheCodePageLacksAreRefusedNotDropped) {
  struct Case {
    std::string_view Bytes;
    bool WaitOver;
    std::size_t Used;
  };
  const Case cases[] = {
      {"\xc3\xa9x", false, 2},          // é
      {"\xe2\x82\xac", false, 3},       // €
      {"\xf0\x9f\x98\x80", false, 4},   // an emoji
      {"\xc2\x85", false, 2},           // a C1 control
      {"\xff", false, 1},                // no character at all
      {"\xd0", true, 1},                 // cut off by the end of the wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    EXPECT_EQ(Describe(Decode(c.Bytes, c.WaitOver)),
              Describe({DecodeStatus::Refused, 0, {0, 0}, c.Used}));
  }
}

TEST(KeyDecoder, ControlStringsAndMouseReportsAreSwallowedWhole) {
  struct Case {
    std::string_view Bytes;
    std::size_t Used;
  };
  const Case cases[] = {
      {"\x1b]0;title\ax", 10},          // OSC ended by BEL
      {"\x1b]0;title\x1b\\x", 11},      // and by ST
      {"\x1bPq#0;1\x1b\\x", 9},        // DCS
      {"\x1b_Gi=1\x1b\\x", 8},          // APC
      {"\x1b^pm\ax", 5},                // PM
      {"\x1bXsos\ax", 6},               // SOS
      {"\x1b]0;a\x18x", 6},             // CAN cancels it
      {"\x1b]0;a\x1b[A", 5},            // an Esc that is not ST starts the next key
      {"\x1b[M !!x", 6},                 // X10 mouse: three bytes after M, whatever they are
      {"\x1b[M\x1b[Ax", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    EXPECT_EQ(Describe(Decode(c.Bytes)), SwallowedText(c.Used));
  }
  EXPECT_EQ(Decode("\x1b]0;tit").Status, DecodeStatus::NeedMore);
  EXPECT_EQ(Decode("\x1b[M !").Status, DecodeStatus::NeedMore);
  // Alone, ESC P and ESC X are Alt-Shift-P and Alt-Shift-X.
  EXPECT_EQ(Decode("\x1bP").Status, DecodeStatus::NeedMore);
  EXPECT_EQ(Describe(Decode("\x1bP", true)), KeyText({0, 25}, 2));
  EXPECT_EQ(Describe(Decode("\x1bX", true)), KeyText({0, 45}, 2));
  EXPECT_EQ(DecodeAll("\x1b]0;title\a" "a" "\x1b[M\x20\x21\x22" "b"), (std::vector<int>{'a', 'b'}));
}

}  // namespace
