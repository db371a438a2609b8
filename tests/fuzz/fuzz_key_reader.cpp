// The key reader on arbitrary terminal bytes cut into arbitrary reads: the
// keys never depend on where the reads were cut while each comes within the
// Esc wait of the last, and no feed loses a byte it did not hand back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "console/KeyReader.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Console::KeyReader;
using Fuzz::Require;

struct Key {
  int Code;  // -1: refused
  friend bool operator==(const Key&, const Key&) = default;
};

void TakeAll(KeyReader& reader, std::vector<Key>& keys) {
  while (Console::HasKey(reader)) {
    const Console::ReaderKey key = Console::TakeKey(reader);
    keys.push_back({key.Refused ? -1 : key.Code});
  }
}

// Feeds bytes in pieces of the given lengths (cycled), taking keys after
// each piece as the console does, then ends the input.
std::vector<Key> Read(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> cuts) {
  KeyReader reader;
  std::vector<Key> keys;
  std::size_t at = 0;
  std::size_t cut = 0;
  std::int64_t now = 0;
  while (at < bytes.size()) {
    std::size_t length = cuts.empty() ? bytes.size() : 1 + cuts[cut++ % cuts.size()] % 80;
    length = std::min(length, bytes.size() - at);
    const std::size_t taken = Console::FeedBytes(reader, bytes.subspan(at, length), now);
    Require(taken <= length, "took more bytes than given");
    Require(taken > 0 || Console::HasKey(reader), "took nothing with no key waiting");
    at += taken;
    TakeAll(reader, keys);
    now += 1;  // well within the wait
    Console::DecodeHeld(reader, now);
    TakeAll(reader, keys);
  }
  Console::EndInput(reader);
  TakeAll(reader, keys);
  Require(Console::Exhausted(reader), "bytes left after the end of input");
  return keys;
}

}  // namespace

// The first byte says how many of the following are read lengths; the rest
// are the terminal's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cutCount = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::span<const std::uint8_t> cuts(data + 1, cutCount);
  const std::span<const std::uint8_t> bytes(data + 1 + cutCount, size - 1 - cutCount);
  Require(Read(bytes, cuts) == Read(bytes, {}), "keys depend on where the reads were cut");
  return 0;
}
