#pragma once
// The rollback journal of bookings: BASE-booking beside the base
// ("vorla.dat-booking"), a row of 512-byte slots. Each desk that books holds
// a slot of its own (its lock, for as long as it keeps the base), so desks
// on different planes journal and flush at once and take turns only for
// the log.
//
// A booking in its slot:
//  1. the seat part, flushed before the seat changes: the base's identity,
//     the record's index and old seat bytes, the entry's length and check
//     (and its bytes, when they fit), the log's identity and size, an id;
//  2. the seat lowered and flushed;
//  3. in the log's turn (a lock every booking of the base takes): the log
//     part (where the entry goes, the log's size then, the same id), written
//     for the other desks to see but not flushed, then the entry, flushed;
//     the turn ends;
//  4. the slot emptied.
// The booking is made once its entry stands whole in the log: its seat was
// taken and flushed before. One cut short earlier (a kill, a crash, a power
// cut) is rolled back, the log to its old size and the seat to its old
// bytes, never forward: the clerk was never told it was done. The log is
// cut back only where what follows the write point is what the entry's
// write left, by its bytes whatever the log's device or inode (a slot of an
// older program, without them, by the log's identity). An entry
// that is not whole is always the log's last, since every turn first puts
// back a tail left by a desk that died in its turn. Only that turn is taken
// one desk after another, and it holds one flush, the entry's.
//
// A log part lost with a power cut is no loss: no entry of the plane but
// this booking's can follow the log's size recorded in step 1 (the plane is
// claimed from before that size is read until the slot is settled), so the
// entry is looked for there.
//
// A seat is put back only under its plane's claim, and every booking of a
// plane first settles what desks gone left of that plane; so a slot naming
// the plane, seen under its claim, belongs to a desk that died. Every
// function returns 0 or an errno.
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/BaseJournal.h"
#include "storage/Status.h"

namespace Base {

std::string BookingJournalName(const std::string& base);

// For one who may not write the journal (its mode, the folder, a read-only
// mount): a booking cut short is there to settle. With nothing to settle,
// such a reader reads the base and its journal is no failure.
constexpr int NeedsWriter = ENOTRECOVERABLE;

// A journal's failure as a Status; one that records another base says so,
// and what to do about it.
// detail: which slots, for a booking journal.
Status JournalFailure(const std::string& journal, int error, const std::string& detail = {});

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

struct BookingJournal {
  std::string Base;
  std::string Log;
  std::string Name;
  int Handle = -1;
  std::uint64_t Slot = 0;    // where this desk's slot begins
  std::uint64_t Id = 0;      // of the booking in the slot; 0 when none
  std::uint64_t NextId = 0;
};

// Opens the journal unless it is open already (made new when missing, never
// through a link) and holds a slot of its own, settling first what a desk
// gone left in it.
int HoldBookingSlot(const std::string& base, const std::string& log, BookingJournal& journal);
// Under the plane's claim, held through the open base claimed, before its
// record is read: bookings of this plane that desks gone left cut short are
// rolled back.
int SettlePlane(BookingJournal& journal, int claimed, std::uint64_t index);
// Step 1, flushed.
int WriteSeatPart(BookingJournal& journal, const SeatUndo& undo);
// Waits for the log's turn; a tail left by a desk that died in its turn is
// put back first.
int TakeLogTurn(BookingJournal& journal);
// Step 3's journal part, not flushed; in the turn.
int WriteLogPart(BookingJournal& journal, const LogUndo& undo);
// The entry failed: the log is put back as before it, whatever of it was
// written (a log this booking made goes again), and the log part goes,
// flushed, still in the turn, so no later turn takes the log back over
// other entries.
int WithdrawEntry(BookingJournal& journal, bool logMade);
int EndLogTurn(BookingJournal& journal);
// A booking that failed before its entry: its seat put back and flushed
// through the open base claimed (whose locks stay its own), then the slot
// emptied and flushed.
int UndoSeat(BookingJournal& journal, int claimed);
// The booking is made: the slot emptied. Not flushed: found again after a
// power cut, it names an entry that is whole, and is only emptied then.
int EndBooking(BookingJournal& journal);
// Lets the slot go and closes the journal.
void ReleaseBookingJournal(BookingJournal& journal);

// For every opening of the base: bookings that desks gone cut short are
// rolled back; ones under way are left to their desks.
// Each slot is settled on its own: one damaged or of another base is named
// in leftAlone ("slot 0 is damaged") and left, the others settled all the
// same; the result is then DamagedJournal or ForeignJournal.
int RollBackBooking(const std::string& base, const std::string& log,
                    std::string* leftAlone = nullptr);
// For a repair: the slots that no desk holds are emptied, what could not be
// settled among them; cleared gives their numbers ("0, 3").
int ClearSlots(const std::string& base, std::string& cleared);

}  // namespace Base
