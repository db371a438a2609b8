#pragma once
// The journal of bookings: BASE-booking beside the base ("vorla.dat-booking"),
// a row of 4096-byte slots. This comment is the one account of a booking's
// steps, its locks and its recovery; the README and the manual point here.
//
// Each desk that books holds a ring of its own: RingSlots slots side by side
// (one; see BookingRow.h), under an exclusive lock over all of them for as
// long as it keeps the base. In it go its intents, each in whole units of
// 256 bytes within one slot (see BookingIntent.h): the record's index, its
// old and new seat counts, the entry's bytes, and where the log's text ended
// when the seat was read. Everything else reads the row slot by slot.
//
// A booking, in this order:
//  1. the ring held (once per desk and base);
//  2. the plane's claim (a lock past the base's data, one per record): every
//     other booking of that plane waits, readers do not;
//  3. intents of desks gone on this plane completed (below), then the record
//     read again; no seat left: nothing is written;
//  4. the intent written in the ring and flushed: the booking's one flush.
//     When the ring is full (16 intents of one unit) the base and the log
//     are flushed first, so an intent is written over only once what it
//     covers is on the disk;
//  5. the seat's two bytes written under their lock, not flushed;
//  6. the log's turn (a lock every booking of the base takes): an entry cut
//     short by a desk that died in its turn is put back out first (looked
//     for in the row only when the log ends otherwise than with an entry's
//     last line and is not as this desk's last turn left it); the log part
//     (where the entry goes, the log's size then) written into the intent,
//     not flushed; the entry written at the log's true end under the log's
//     own lock, not flushed; the turn ends;
//  7. the claim let go.
// At the desk's close the base and the log are flushed and the ring emptied.
// Lock order, in every program: the ring, the plane's claim, the log's turn,
// the log's lock; the seat's lock is taken alone, under the claim.
//
// Recovery goes forward, never back: an intent that stands whole was flushed
// before any byte of its booking was written, so the booking is completed
// (a desk told nothing yet, or a clerk told done before a power cut took
// the unflushed seat and entry). An intent not whole changed nothing and is
// dropped. Completing one under its plane's claim: the seat lowered to the
// intent's new count where it is higher (a plane's intents each end one
// lower than the last, so the lowest is where they all lead, in any order),
// and the entry appended where it is not found past the text end the intent
// recorded (no other entry of the plane can lie there but later ones, which
// the claim orders after it). Half an entry at the log's end is put back out
// before. A seat above every count the intents were read from was not read
// by them: the slot records another base and is left alone.
//
// Who completes what: a desk that holds its ring has written the seat and
// entry of every intent whose claim it let go, so its ring is left to it.
// At every opening of the base the slots no desk holds are taken shared and
// completed plane by plane, the base flushed, then emptied where no one else
// shares them. A booking completes what desks gone left of its plane (step
// 3), sharing their slots the same way, so the seat it reads is the one
// those bookings left. A reader needs nothing of this: every seat and entry
// it sees belongs to a flushed intent, and is never taken back.
//
// Failures: before the intent is flushed nothing is written. After it, the
// seat is put back (and flushed) where it was written and the intent emptied
// and flushed, then the failure is told. An intent whose emptying fails too
// stays, and is completed later: the one case where a failure told may be
// followed by the booking standing.
//
// Slots of the program before this one (magic ORVSEAT1, one booking in a
// slot with a rollback record) are still settled as it did: rolled back
// unless the entry stands whole.
//
// The steps above are one table (storage/file/BookingSteps.cpp): each step's do, what a
// failure before the booking stands takes back of it, and how the settle of
// a plane completes it (the seat's step and the entry's). The booking runs
// the table forward, and on a failure takes back the steps done in reverse;
// the settle of a plane runs its recovery column in the table's order.
// Where the rest lives. Here, in the journals' room (storage/journal/), what
// knows the journal's bytes and no base: the journal and the desk's ring
// (BookingJournal.cpp), the slots' geometry (BookingRow.h), the intent's
// units (BookingIntent.h), older slots (OlderSlot.cpp), the looks at the
// log (EntryInLog.cpp). In the file home (storage/file/), what runs the
// steps over the base and the log: the table (BookingSteps.cpp), the ring's
// intents and the log's turn (BookingRing.h), the forward settle
// (IntentSettle.h), the opening's settle and the repair's clear
// (BookingSettle.h). Each of these returns a Status; a failure in the
// journal names the journal.
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingIntent.h"
#include "storage/Status.h"

namespace Storage::Journal {

std::string BookingJournalName(const std::string& base);

// For one who may not write the journal (its mode, the folder, a read-only
// mount) but found a booking cut short there to settle: the line that says
// so. With nothing to settle, such a reader reads the base and its journal
// is no failure.
Status NeedsWriterLine(const std::string& journal);

struct BookingJournal {
  std::string Base;
  std::string Log;
  std::string Name;
  int Handle = -1;
  std::uint64_t Slot = 0;  // where this desk's ring begins
  // The ring of intents in the slot: where the next goes, and the one of
  // the booking under way (its place, units, check).
  std::size_t Next = 0;
  std::size_t Current = 0;
  std::size_t CurrentUnits = 0;
  std::uint64_t CurrentCheck = 0;
  bool Unflushed = false;  // seats and entries of the ring not yet flushed
  // The row as last read, in a buffer kept from one booking to the next.
  std::string Row;
  std::size_t RowLength = 0;
  // The log as this desk's last turn left it, its entry whole at the end.
  // Found so at the next turn, no one has written to it since, and no entry
  // cut short can lie at its end: the turn need not read the row.
  struct LogLeft {
    bool Known = false;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
  } Left;
};

// Opens the journal unless it is open already (made new when missing, never
// through a link) and holds a slot of its own, settling first what a desk
// gone left in it.
Status HoldBookingSlot(const std::string& base, const std::string& log, BookingJournal& journal);
// The ring's seats and entries flushed, the slot emptied, the slot let go
// and the journal closed. A flush that fails leaves the intents for the
// next opening.
Status FinishBookings(BookingJournal& journal);
// The same, its failure left to the next opening.
void ReleaseBookingJournal(BookingJournal& journal);

// The row read for a desk, twice a booking: into its own buffer, a block
// larger than the row was, so the read itself tells where the row ends.
Status ReadRow(BookingJournal& journal, std::string_view& row);

}  // namespace Storage::Journal
