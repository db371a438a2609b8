#pragma once
// Whether a booking's entry stands in the passenger log, and the log put
// back where the entry's write was cut short: what the settle of the
// booking journal's slots, older and new, reads of the log (see
// BookingJournal.h). Failures carry their cause and errno, no line.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/Status.h"

namespace Storage::Journal {

// What the seat part records: the record's seat bytes before the booking,
// and the entry to come, by its length and check, with the log as it was
// then (its identity and size): the entry, if made, lies past that size.
struct SeatUndo {
  std::uint64_t BaseDevice = 0;
  std::uint64_t BaseInode = 0;
  std::uint64_t Index = 0;
  std::uint8_t Seat[2] = {0, 0};
  std::uint64_t LogDevice = 0;
  std::uint64_t LogInode = 0;
  std::uint64_t LogSize = 0;
  std::string_view Entry;
};

// What the log part records: where the entry goes and what it covers (the
// log's trailing end-of-file marks, from WriteAt to LogSize).
struct LogUndo {
  std::uint64_t LogDevice = 0;
  std::uint64_t LogInode = 0;
  std::uint64_t LogSize = 0;
  std::uint64_t WriteAt = 0;
};

// A slot as read (an intent is read into the same form). Other: a magic
// this program never writes there.
struct Slot {
  enum class Kind : std::uint8_t { Empty, Torn, Other, Booking } State = Kind::Empty;
  std::uint64_t Id = 0;
  SeatUndo Seat;  // its Entry unset: the entry is known by these two
  std::uint64_t EntryLength = 0;
  std::uint64_t EntryCheck = 0;
  bool HasLog = false;
  LogUndo Log;
  // The entry's own bytes, where the slot holds them (slots of older desks
  // do not): the log is then judged by what it holds, not by its identity.
  std::string Entry;
};

// The log opened to be read, with its status; handle stays -1 for a log
// that is gone.
Status OpenToRead(const std::string& log, int& handle, struct stat& status);

// Whether the entry the log part names stands whole in the log (by its
// bytes, or the log it names by identity). A log gone holds no entry of it.
Status LookAtTail(const std::string& log, const Slot& slot, bool& whole);

// Whether the entry stands whole in the log past the text end the seat part
// recorded, for a booking whose log part is gone (never written, or lost
// with a power cut): no other entry of the plane can lie there. An entry
// begins where the text ended, or after another entry's last line.
// taken: where entries found for other intents of the plane begin, never
// taken again (two bookings of one passenger and seat write the same bytes);
// foundAt: where this one begins.
Status FindEntry(const std::string& log, const Slot& slot, bool& whole,
                 const std::vector<std::uint64_t>& taken = {}, std::uint64_t* foundAt = nullptr);

// The log back to its old size and bytes, flushed, under its lock. Only a
// tail no longer than the entry goes, and only one the entry's write left
// (by its bytes, or in a slot of an older desk by the log's identity):
// anything else holds entries of others, and is left as it is. A log the
// booking made, empty again, goes when asked.
Status PutTailBack(const std::string& log, const Slot& slot, bool made = false);

}  // namespace Storage::Journal
