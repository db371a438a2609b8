#pragma once
// The rollback journal of a booking: BASE-booking beside the base
// ("vorla.dat-booking"), holding what puts the base and the log back as they
// were before the booking: the log's old size and the bytes the entry
// covers, the record's old seat bytes, and which base and log they belong
// to. It is written and flushed before the first byte of a booking changes
// and emptied once both files are flushed, so a journal with content found
// at any other time belongs to a booking cut short (a kill, a crash, a power
// cut): the next opening of the base rolls it back. Roll back, not forward:
// the clerk was never told that booking was done.
//
// The file stays once made, a block of zeros between bookings; its lock makes the
// bookings of all desks take turns between their first written byte and
// their last flush, so one journal serves them all. Every function returns 0
// or an errno.
#include <cerrno>
#include <cstdint>
#include <string>

#include "storage/BaseJournal.h"
#include "storage/Status.h"

namespace Base {

std::string BookingJournalName(const std::string& base);

// A journal's failure as a Status; one that records another base says so,
// and what to do about it.
Status JournalFailure(const std::string& journal, int error);

// What a booking changes, as it was before.
struct BookingUndo {
  std::uint64_t BaseDevice = 0;
  std::uint64_t BaseInode = 0;
  std::uint64_t LogDevice = 0;
  std::uint64_t LogInode = 0;
  bool LogCreated = false;      // the log was made for this booking
  std::uint64_t LogSize = 0;    // before the entry
  std::uint64_t WriteAt = 0;    // where the entry goes
  std::string Covered;          // the log's bytes from WriteAt to LogSize
  std::uint64_t Index = 0;      // the record's
  std::uint8_t Seat[2] = {0, 0};  // its seat bytes before
};


struct BookingJournal {
  std::string Base;
  std::string Log;
  std::string Name;
  int Handle = -1;
};

// Opens the journal unless it is open already (made new when missing, never
// through a link) and waits for its lock; a journal left by a booking cut
// short is rolled back first.
int HoldBookingJournal(const std::string& base, const std::string& log, BookingJournal& journal);
// Writes the undo record and flushes it: only then may the booking write.
int WriteBookingJournal(BookingJournal& journal, const BookingUndo& undo);
// Both files flushed: the booking is done, the journal emptied.
int ClearBookingJournal(BookingJournal& journal);
// A booking that failed half way: put back from the journal, which is then
// emptied.
int UndoBooking(BookingJournal& journal);
// Lets the lock go; the journal stays open for the next booking.
int UnlockBookingJournal(BookingJournal& journal);
// Closes it.
void ReleaseBookingJournal(BookingJournal& journal);

// For every opening of the base: a booking cut short is rolled back, one
// under way is waited for. No journal, or an empty one: nothing is done.
int RollBackBooking(const std::string& base, const std::string& log);

}  // namespace Base
