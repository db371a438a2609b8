#pragma once
// The pump from terminal bytes to key codes, with its timing: fed the bytes
// that came and the time they came, asked for keys. Pure: it reads no
// terminal and no clock, so its waits are tested with given times.
#include <cstddef>
#include <cstdint>
#include <span>

#include "console/KeyDecoder.h"

namespace Console {

// The longest sequence held whole; the rest of a longer one is dropped by its
// grammar as it comes, never typed.
constexpr std::size_t HeldBytes = 64;
constexpr std::size_t KeyQueueLength = 256;

// A key as the reader delivers it: a key code, or a typed character that the
// code page cannot hold (Refused), which carries no code.
struct ReaderKey {
  std::uint8_t Code = 0;
  bool Refused = false;
};

struct KeyReader {
  std::uint8_t EraseCode = 127;  // the terminal's erase character
  std::uint8_t Held[HeldBytes] = {};
  std::size_t HeldCount = 0;
  std::int64_t LastByteMs = 0;  // when the last byte came
  SkipMode Skip = SkipMode::None;
  ReaderKey Keys[KeyQueueLength] = {};
  std::size_t FirstKey = 0;
  std::size_t KeyCount = 0;
  bool Ended = false;  // no more bytes will come
};

// Takes bytes that came at nowMs and decodes what they complete. Returns how
// many it took: fewer than given only while the key queue is full; the rest
// is to be fed again once keys have been taken.
std::size_t FeedBytes(KeyReader& reader, std::span<const std::uint8_t> bytes, std::int64_t nowMs);
// The terminal's input has ended: what is held is final.
void EndInput(KeyReader& reader);
// Decodes what the time now settles: a partial sequence whose Esc wait is
// over becomes final.
void DecodeHeld(KeyReader& reader, std::int64_t nowMs);
// How long from nowMs until the Esc wait of what is held is over; -1 when
// nothing waits on the time.
std::int64_t MsUntilWaitOver(const KeyReader& reader, std::int64_t nowMs);

bool HasKey(const KeyReader& reader);
// Takes the first key; HasKey must be true.
ReaderKey TakeKey(KeyReader& reader);
// True when input has ended and every key is taken.
bool Exhausted(const KeyReader& reader);
// Drops every key and every held byte.
void DiscardInput(KeyReader& reader);

}  // namespace Console
