#pragma once
// The booking journal settled at an opening of the base, and cleared by a
// repair (see storage/journal/BookingJournal.h).
#include <string>

#include "storage/Status.h"

namespace Storage::File {

// What settling the booking journal at an opening found. Failure is done,
// or the line of what stays; its cause is ForeignJournal for a journal left
// alone: slots damaged or recording another base (the line names them; the
// others are settled all the same), or a journal this program did not make
// (Untrusted), never applied.
struct SettledBookings {
  Status Failure;
  bool Untrusted = false;
  // One who may not write the journal found a booking cut short in it
  // (Failure is Refused, its line NeedsWriterLine's).
  bool NeedsWriter = false;
};

// For every opening of the base: bookings that desks gone left are
// completed (an older program's rolled back); ones under way are left to
// their desks. Each slot is settled on its own.
SettledBookings SettleBookings(const std::string& base, const std::string& log);
// For a reader: whether the base is read as it is all the same (the journal
// left alone, or one it may not write, or a booking cut short that it may
// not settle).
bool ReadableAsItIs(const SettledBookings& settled);
// For a repair: the slots that no desk holds are emptied, what could not be
// settled among them; cleared gives their numbers ("0, 3").
Status ClearSlots(const std::string& base, std::string& cleared);

}  // namespace Storage::File
