// The key decoder on arbitrary terminal bytes, as the console feeds it: every
// step takes at least one byte and no more than it was given, waits only while
// more may come, and delivers one character or a 0 and a scan code.
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/KeyDecoder.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using Console::DecodedKey;
using Console::DecodeStatus;
using Fuzz::Require;

void CheckKey(const DecodedKey& key, std::size_t size, bool waitOver) {
  Require(key.Used <= size, "used more bytes than given");
  switch (key.Status) {
    case DecodeStatus::NeedMore:
      Require(!waitOver, "waits for more after the wait is over");
      Require(key.Used == 0 && key.Count == 0, "a wait that takes bytes or keys");
      break;
    case DecodeStatus::Key:
      Require(key.Used >= 1, "a key from no bytes");
      Require(key.Count == 1 || key.Count == 2, "a key of neither one nor two codes");
      // A lone 0 never reaches the key stream: it is the scan code lead.
      if (key.Count == 1) Require(key.Codes[0] != 0, "a lone 0 key");
      if (key.Count == 2) Require(key.Codes[0] == 0, "a scan code without its 0");
      break;
    case DecodeStatus::Swallowed:
    case DecodeStatus::Refused:
      Require(key.Used >= 1, "nothing swallowed or refused");
      Require(key.Count == 0, "keys from swallowed or refused bytes");
      break;
    default:
      Require(false, "an unknown status");
  }
}

bool Same(const DecodedKey& a, const DecodedKey& b) {
  return a.Status == b.Status && a.Count == b.Count && a.Used == b.Used &&
         a.Codes[0] == b.Codes[0] && (a.Count < 2 || a.Codes[1] == b.Codes[1]);
}

}  // namespace

// The first byte is the terminal's erase character; the rest are the keys.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t eraseCode = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  const DecodedKey waiting = Console::DecodeKey(bytes, false, eraseCode);
  CheckKey(waiting, bytes.size(), false);
  const DecodedKey final = Console::DecodeKey(bytes, true, eraseCode);
  CheckKey(final, bytes.size(), true);
  // The end of the wait only settles what was still open.
  if (waiting.Status != DecodeStatus::NeedMore)
    Require(Same(waiting, final), "a settled key changes when the wait ends");

  // Fed as the console feeds it: while bytes keep coming, then the rest once
  // the wait is over. Every byte is used up, one step at least a byte.
  std::size_t at = 0;
  std::size_t steps = 0;
  bool waitOver = false;
  while (at < bytes.size()) {
    const std::span<const std::uint8_t> rest = bytes.subspan(at);
    const DecodedKey key = Console::DecodeKey(rest, waitOver, eraseCode);
    CheckKey(key, rest.size(), waitOver);
    if (key.Status == DecodeStatus::NeedMore) {
      waitOver = true;
      continue;
    }
    at += key.Used;
    ++steps;
  }
  Require(steps <= bytes.size(), "more steps than bytes");
  return 0;
}
