#pragma once
// The byte form of a booking's intent in its desk's slot of the booking
// journal (see BookingJournal.h for what the intents are for). A slot of
// 4096 bytes holds a ring of intents, each in whole units of 256 bytes:
//   0  magic "ORVBOOK2"
//   8  check of bytes 16-47 and the entry
//  16  the record's index
//  24  where the log's text ended when the seat was read
//  32  the old seat count, then the new one (16 bits each)
//  36  the entry's length (32 bits), then 8 zero bytes
//  48  the log part, written in the log's turn and never flushed: where the
//      entry goes, the log's size then, and a check of those two with the
//      intent's check (a log part left by an earlier intent never matches)
//  72  the entry's bytes
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Storage::Journal {

constexpr std::size_t IntentUnit = 256;
constexpr std::size_t IntentHeader = 72;
constexpr std::size_t LogPartAtInIntent = 48;

struct Intent {
  std::uint64_t Index = 0;
  std::uint16_t OldSeat = 0;
  std::uint16_t NewSeat = 0;
  std::uint64_t LogSize = 0;
  std::string Entry;
  // As read back: where in the slot it begins, its check, and the log part.
  std::size_t At = 0;
  std::uint64_t Check = 0;
  bool HasLogPart = false;
  std::uint64_t WriteAt = 0;
  std::uint64_t LogSizeInTurn = 0;
};

// How many units the intent takes.
constexpr std::size_t UnitCount(const Intent& intent) {
  return (IntentHeader + intent.Entry.size() + IntentUnit - 1) / IntentUnit;
}

// The intent's units; its Check is set.
std::string EncodeIntent(Intent& intent);
std::string EncodeLogPart(std::uint64_t intentCheck, std::uint64_t writeAt, std::uint64_t logSize);
// Whether a slot's first bytes are an intent's magic.
bool HoldsIntents(std::string_view slot);
// The whole intents of a slot, in the order of their units; torn ones and
// bytes of no intent are passed over.
std::vector<Intent> DecodeIntents(std::string_view slot);

// Only the intents of the record at index, without the check of the others.
std::vector<Intent> IntentsOn(std::string_view slot, std::uint64_t index);

// For a look at every slot in the log's turn, without checking the rest of
// the intent: whether the unit begins an intent whose log part names an
// entry that the log, of logSize bytes, holds only part of (its write cut
// short), where it goes and how long it is.
struct LogPartSeen {
  bool Named = false;
  std::uint64_t WriteAt = 0;
  std::uint64_t Length = 0;
};
LogPartSeen LogPartOf(std::string_view unit, std::uint64_t logSize);

}  // namespace Storage::Journal
