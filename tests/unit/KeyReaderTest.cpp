#include "console/KeyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Console::KeyReader;

std::size_t Feed(KeyReader& reader, std::string_view bytes, std::int64_t nowMs) {
  return Console::FeedBytes(reader, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                            nowMs);
}

// Every key waiting, as codes; a refused character shows as -1.
std::vector<int> Take(KeyReader& reader) {
  std::vector<int> keys;
  while (Console::HasKey(reader)) {
    const Console::ReaderKey key = Console::TakeKey(reader);
    keys.push_back(key.Refused ? -1 : key.Code);
  }
  return keys;
}

TEST(KeyReader, ALoneEscIsEscOnceNothingFollowsFor40Ms) {
  KeyReader reader;
  Feed(reader, "\x1b", 1000);
  Console::DecodeHeld(reader, 1039);
  EXPECT_TRUE(Take(reader).empty());
  EXPECT_EQ(Console::MsUntilWaitOver(reader, 1039), 1);
  Console::DecodeHeld(reader, 1040);
  EXPECT_EQ(Take(reader), (std::vector<int>{27}));
  EXPECT_EQ(Console::MsUntilWaitOver(reader, 1040), -1);

  // The rest of a sequence within the wait makes it a key; after it, keys.
  Feed(reader, "\x1b", 2000);
  Console::DecodeHeld(reader, 2039);
  Feed(reader, "[A", 2039);
  EXPECT_EQ(Take(reader), (std::vector<int>{0, 72}));
  Feed(reader, "\x1b", 3000);
  Console::DecodeHeld(reader, 3040);
  Feed(reader, "[A", 3040);
  EXPECT_EQ(Take(reader), (std::vector<int>{27, '[', 'A'}));
}

TEST(KeyReader, ASequenceSplitAcrossReadsIsOneKey) {
  const std::string bytes = "a\x1b[24;5~\xd0\x9d\x1b]0;title\a" "b";
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    KeyReader reader;
    Feed(reader, bytes.substr(0, cut), 0);
    Console::DecodeHeld(reader, 10);
    Feed(reader, bytes.substr(cut), 20);
    Console::DecodeHeld(reader, 100);
    EXPECT_EQ(Take(reader), (std::vector<int>{'a', 0, 134, 141, 'b'}));
  }
}

TEST(KeyReader, SequencesLongerThanItHoldsAreDroppedToTheirEnd) {
  struct Case {
    const char* Name;
    std::string Bytes;
  };
  const Case cases[] = {
      {"CSI of 100 digits", "\x1b[" + std::string(100, '7') + "~"},
      {"OSC of 1000 bytes ended by BEL", "\x1b]0;" + std::string(1000, 't') + "\a"},
      {"DCS ended by ST", "\x1bP" + std::string(500, 'q') + "\x1b\\"},
      {"SS3 with 80 digits", "\x1bO" + std::string(80, '1') + "P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    KeyReader reader;
    // Fed a few bytes at a time, as reads would bring them.
    const std::string bytes = "x" + c.Bytes + "y";
    for (std::size_t at = 0; at < bytes.size(); at += 7) Feed(reader, bytes.substr(at, 7), 0);
    Console::DecodeHeld(reader, 100);
    EXPECT_EQ(Take(reader), (std::vector<int>{'x', 'y'}));
  }
  // An Esc in a long string that is not ST ends it and starts the next key.
  KeyReader reader;
  Feed(reader, "\x1b]" + std::string(100, 't') + "\x1b[Az", 0);
  EXPECT_EQ(Take(reader), (std::vector<int>{0, 72, 'z'}));
  // A long sequence cut off for the whole wait is over; then keys come again.
  Feed(reader, "\x1b]" + std::string(100, 't'), 0);
  Console::DecodeHeld(reader, 40);
  Feed(reader, "ok", 50);
  EXPECT_EQ(Take(reader), (std::vector<int>{'o', 'k'}));
}

TEST(KeyReader, AFloodLosesNoKeyAndKeepsTheirOrder) {
  std::string bytes;
  std::vector<int> expected;
  for (int i = 0; i < 20000; ++i) {
    switch (i % 4) {
      case 0: bytes += 'a' + static_cast<char>(i % 26); expected.push_back('a' + i % 26); break;
      case 1: bytes += "\x1b[B"; expected.insert(expected.end(), {0, 80}); break;
      case 2: bytes += "\xd0\xaf"; expected.push_back(0x9F); break;
      case 3: bytes += "\xc3\xa9"; expected.push_back(-1); break;
    }
  }
  KeyReader reader;
  std::vector<int> got;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t taken = Feed(reader, rest.substr(0, 4096), 0);
    rest.remove_prefix(taken);
    // Taken only a few at a time, so the queue fills and feeding stops.
    for (int i = 0; i < 100 && Console::HasKey(reader); ++i) {
      const Console::ReaderKey key = Console::TakeKey(reader);
      got.push_back(key.Refused ? -1 : key.Code);
    }
  }
  Console::EndInput(reader);
  for (int key : Take(reader)) got.push_back(key);
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(Console::Exhausted(reader));
}

TEST(KeyReader, TheEndOfInputSettlesWhatIsHeld) {
  KeyReader reader;
  Feed(reader, "1\x1b", 0);
  EXPECT_FALSE(Console::Exhausted(reader));
  Console::EndInput(reader);
  EXPECT_EQ(Take(reader), (std::vector<int>{'1', 27}));
  EXPECT_TRUE(Console::Exhausted(reader));
}

}  // namespace
