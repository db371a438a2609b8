#include "console/KeyReader.h"

#include <algorithm>
#include <cstring>

namespace Console {

namespace {

constexpr std::uint8_t Esc = 0x1B;

bool QueueHasRoom(const KeyReader& reader) { return reader.KeyCount + 2 <= KeyQueueLength; }

void PushKey(KeyReader& reader, ReaderKey key) {
  reader.Keys[(reader.FirstKey + reader.KeyCount) % KeyQueueLength] = key;
  ++reader.KeyCount;
}

void DropHeld(KeyReader& reader, std::size_t count) {
  count = std::clamp<std::size_t>(count, 1, reader.HeldCount);
  std::memmove(reader.Held, reader.Held + count, reader.HeldCount - count);
  reader.HeldCount -= count;
}

bool WaitOver(const KeyReader& reader, std::int64_t nowMs) {
  return reader.Ended || nowMs - reader.LastByteMs >= EscapeWaitMs;
}

// Moves whole keys from the held bytes to the queue while it has room. A
// partial sequence stays unless the wait is over; one that fills the held
// bytes is given up to skipping.
void Decode(KeyReader& reader, bool waitOver) {
  while (reader.HeldCount > 0 && QueueHasRoom(reader)) {
    const std::span<const std::uint8_t> held(reader.Held, reader.HeldCount);
    const DecodedKey key = DecodeKey(held, waitOver, reader.EraseCode);
    if (key.Status == DecodeStatus::NeedMore) {
      if (reader.HeldCount < HeldBytes) return;
      reader.Skip = SkipModeFor(held);
      DropHeld(reader, reader.HeldCount);
      return;
    }
    if (key.Status == DecodeStatus::Refused) PushKey(reader, {0, true});
    for (std::uint8_t i = 0; i < key.Count; ++i) PushKey(reader, {key.Codes[i], false});
    DropHeld(reader, key.Used);
  }
}

void Hold(KeyReader& reader, std::uint8_t byte) { reader.Held[reader.HeldCount++] = byte; }

}  // namespace

std::size_t FeedBytes(KeyReader& reader, std::span<const std::uint8_t> bytes, std::int64_t nowMs) {
  std::size_t taken = 0;
  for (const std::uint8_t byte : bytes) {
    if (reader.Skip != SkipMode::None) {
      const SkipMode was = reader.Skip;
      const SkipStep step = SkipByte(was, byte);
      reader.Skip = step.Mode;
      reader.LastByteMs = nowMs;
      if (step.Consumed) {
        ++taken;
        continue;
      }
      // The Esc that seemed to start ST starts the next sequence instead.
      if (was == SkipMode::ControlStringEsc) Hold(reader, Esc);
    }
    if (reader.HeldCount == HeldBytes) break;  // the queue is full; decoding waits for room
    Hold(reader, byte);
    reader.LastByteMs = nowMs;
    ++taken;
    Decode(reader, false);
  }
  return taken;
}

void EndInput(KeyReader& reader) {
  reader.Ended = true;
  reader.Skip = SkipMode::None;
  Decode(reader, true);
}

void DecodeHeld(KeyReader& reader, std::int64_t nowMs) {
  const bool over = WaitOver(reader, nowMs);
  // A sequence cut off for the whole wait ends there; what follows is keys.
  if (over) reader.Skip = SkipMode::None;
  Decode(reader, over);
}

std::int64_t MsUntilWaitOver(const KeyReader& reader, std::int64_t nowMs) {
  if (reader.Ended || (reader.HeldCount == 0 && reader.Skip == SkipMode::None)) return -1;
  return std::max<std::int64_t>(0, reader.LastByteMs + EscapeWaitMs - nowMs);
}

bool HasKey(const KeyReader& reader) { return reader.KeyCount > 0; }

ReaderKey TakeKey(KeyReader& reader) {
  const ReaderKey key = reader.Keys[reader.FirstKey];
  reader.FirstKey = (reader.FirstKey + 1) % KeyQueueLength;
  --reader.KeyCount;
  // Room again for what the full queue held back.
  Decode(reader, reader.Ended);
  return key;
}

bool Exhausted(const KeyReader& reader) {
  return reader.Ended && reader.KeyCount == 0 && reader.HeldCount == 0;
}

void DiscardInput(KeyReader& reader) {
  reader.HeldCount = 0;
  reader.Skip = SkipMode::None;
  reader.FirstKey = 0;
  reader.KeyCount = 0;
}

}  // namespace Console
