// The ring of intents in a desk's slot, and the log's turn: what a booking
// writes in the booking journal as it goes (see
// storage/journal/BookingJournal.h).
#include "storage/file/BookingRing.h"

#include <sys/stat.h>

#include <cstring>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/IntentSettle.h"
#include "storage/journal/BookingIntent.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/BookingRow.h"
#include "storage/journal/EntryInLog.h"
#include "storage/journal/OlderSlot.h"
#include "storage/PassengerEntry.h"

namespace Storage::File {

namespace {

// In the log's turn: an entry cut short while written (its desk died in its
// turn) is the log's last bytes, up to where the log ends now (size). It is
// put back out, so the next entry never follows half of one; its intent is
// completed later, with its plane.
Status PutBackCutEntries(const std::string& log, std::uint64_t size, std::string_view row,
                         std::uint64_t own) {
  for (std::uint64_t at = 0; at + Journal::SlotSize <= row.size(); at += Journal::SlotSize) {
    if (Journal::InRing(at, own)) continue;
    const std::string_view slot = row.substr(at, Journal::SlotSize);
    for (std::size_t unit = 0; unit + Journal::IntentHeader <= Journal::SlotSize;
         unit += Journal::IntentUnit) {
      if (!Journal::LogPartOf(slot.substr(unit), size).Named) continue;
      for (const Journal::Intent& intent : Journal::DecodeIntents(slot))
        if (intent.At == unit && intent.HasLogPart)
          if (Status failure = Journal::PutTailBack(log, AsSlot(intent)); Failed(failure))
            return failure;
    }
  }
  return Done();
}

// In the log's turn: older programs' bookings whose log part names a write.
// Whole: made, or about to be emptied by its desk. Not whole: its desk died
// in its turn, and the tail is put back; the seat waits for the plane's
// next settling.
Status SettleOlderTails(Journal::BookingJournal& journal, std::string_view row) {
  for (std::uint64_t at = 0; at + Journal::SlotSize <= row.size(); at += Journal::SlotSize) {
    if (Journal::InRing(at, journal.Slot) ||
        std::memcmp(row.data() + at, Journal::SeatMagic, sizeof Journal::SeatMagic) != 0)
      continue;
    const Journal::Slot slot = Journal::DecodeOlderSlot(row.substr(at, Journal::SlotSize));
    if (slot.State != Journal::Slot::Kind::Booking || !slot.HasLog) continue;
    bool whole = false;
    if (Status failure = Journal::SettleOlderTail(journal.Log, journal.Handle, at, slot, whole);
        Failed(failure))
      return failure;
  }
  return Done();
}

// The intent's bytes at the ring's next place, flushed. A write not known
// to be on the disk, nor known not to be, is emptied again, so no opening
// completes a booking that was told to have failed.
Status PutIntent(Journal::BookingJournal& journal, std::string bytes) {
  // The ring's first intent goes out as the whole ring, the rest of it
  // emptied: intents flushed before are never read again.
  if (journal.Next == 0) bytes.resize(Journal::RingSize, '\0');
  const std::uint64_t at = journal.Slot + journal.Next;
  int error = Os::SystemIo::WriteAt(journal.Handle, bytes, at).Error;
  if (error == 0) error = Os::SystemIo::SyncData(journal.Handle);
  if (error != 0 &&
      Os::SystemIo::WriteAt(journal.Handle, std::string(bytes.size(), '\0'), at).Error == 0)
    (void)Os::SystemIo::SyncData(journal.Handle);
  return Journal::CallFailure(error);
}

// Whether the log open as log is as this desk's last turn left it: then no
// one wrote to it since, and no entry cut short can lie at its end.
bool AsLeft(const Journal::BookingJournal& journal, const struct stat& log) {
  const Journal::BookingJournal::LogLeft& left = journal.Left;
  return left.Known && static_cast<std::uint64_t>(log.st_dev) == left.Device &&
         static_cast<std::uint64_t>(log.st_ino) == left.Inode &&
         static_cast<std::uint64_t>(log.st_size) == left.Size;
}

// Whether the log of size bytes, open as handle, ends with an entry's last
// line (a line of hyphens after a line's end) or is empty: then no entry cut
// short lies at its end, since a part of an entry never ends so, and the
// row need not be looked through for one. Anything else (a log cut by hand,
// end-of-file marks) is looked through as before.
Status EndsWithWholeEntry(int handle, std::uint64_t size, bool& whole) {
  whole = size == 0;
  constexpr std::size_t Tail = 2 + SeparatorLength + 2;
  if (size < Tail) return Done();
  char bytes[Tail];
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, bytes, Tail, size - Tail);
  if (read.Error != 0) return Journal::CallFailure(read.Error);
  if (read.Done < Tail) return Done();
  const std::string_view tail(bytes, Tail);
  whole = tail.substr(0, 2) == "\r\n" && tail.substr(Tail - 2) == "\r\n" &&
          tail.find_first_not_of('-', 2) == Tail - 2;
  return Done();
}

// Whether the turn need look through the row for entries cut short at the
// end of the log open as log, of this status.
Status RowToLookThrough(Journal::BookingJournal& journal, int log, const struct stat& status,
                        bool& look) {
  look = false;
  if (AsLeft(journal, status)) return Done();
  journal.Left.Known = false;
  bool whole = false;
  Status failure = EndsWithWholeEntry(log, static_cast<std::uint64_t>(status.st_size), whole);
  look = !whole;
  return failure;
}

}  // namespace

Status WriteIntent(Journal::BookingJournal& journal, Journal::Intent& intent, int base, int log) {
  std::string bytes = EncodeIntent(intent);
  if (bytes.size() > Journal::SlotSize)
    return Journal::JournalLine(journal.Name, Journal::CallFailure(EMSGSIZE));
  // An intent lies within one slot, as every reader of the row reads it.
  if (journal.Next % Journal::SlotSize + bytes.size() > Journal::SlotSize)
    journal.Next += Journal::SlotSize - journal.Next % Journal::SlotSize;
  // The ring is full: its seats and entries are flushed before any of its
  // intents is written over.
  if (journal.Next + bytes.size() > Journal::RingSize) {
    if (journal.Unflushed) {
      if (const int error = Os::SystemIo::SyncData(base); error != 0)
        return Journal::JournalLine(journal.Name, Journal::CallFailure(error));
      if (const int error = Os::SystemIo::SyncData(log); error != 0)
        return Journal::JournalLine(journal.Name, Journal::CallFailure(error));
      journal.Unflushed = false;
    }
    journal.Next = 0;
  }
  if (Status failure = PutIntent(journal, std::move(bytes)); Failed(failure))
    return Journal::JournalLine(journal.Name, failure);
  journal.Current = journal.Next;
  journal.CurrentCheck = intent.Check;
  journal.CurrentUnits = UnitCount(intent);
  journal.Next += journal.CurrentUnits * Journal::IntentUnit;
  journal.Unflushed = true;
  return Done();
}

Status TakeLogTurn(Journal::BookingJournal& journal, int log) {
  if (const int error =
          Os::FileLock::Lock(journal.Handle, Os::FileLock::Mode::Exclusive, Journal::LogTurn);
      error != 0)
    return Journal::JournalLine(journal.Name, Journal::CallFailure(error));
  struct stat status {};
  Status failure = Journal::CallFailure(Os::SystemIo::Status(log, status));
  bool look = false;
  if (Failed(failure)) journal.Left.Known = false;
  else failure = RowToLookThrough(journal, log, status, look);
  std::string_view row;
  if (!Failed(failure) && look) failure = ReadRow(journal, row);
  if (!Failed(failure) && look) failure = SettleOlderTails(journal, row);
  if (!Failed(failure) && look)
    failure = PutBackCutEntries(journal.Log, static_cast<std::uint64_t>(status.st_size), row,
                                journal.Slot);
  if (Failed(failure)) (void)Os::FileLock::Unlock(journal.Handle, Journal::LogTurn);
  return Journal::JournalLine(journal.Name, failure);
}

Status WriteLogPart(Journal::BookingJournal& journal, std::uint64_t writeAt,
                    std::uint64_t logSize) {
  const std::string part = Journal::EncodeLogPart(journal.CurrentCheck, writeAt, logSize);
  const std::uint64_t at = journal.Slot + journal.Current + Journal::LogPartAtInIntent;
  return Journal::JournalLine(
      journal.Name, Journal::CallFailure(Os::SystemIo::WriteAt(journal.Handle, part, at).Error));
}

Status EndLogTurn(Journal::BookingJournal& journal) {
  return Journal::JournalLine(
      journal.Name, Journal::CallFailure(Os::FileLock::Unlock(journal.Handle, Journal::LogTurn)));
}

Status WithdrawIntent(Journal::BookingJournal& journal, int base, const Journal::Intent& intent,
                      bool seatWritten) {
  // The seat back on the disk before its intent goes, or a power cut
  // between would leave it taken with no one's intent.
  Status failure;
  if (seatWritten) {
    failure = Journal::PutSeat(base, intent.Index, intent.OldSeat);
    if (!Failed(failure)) failure = Journal::CallFailure(Os::SystemIo::SyncData(base));
    if (Failed(failure)) return Journal::JournalLine(journal.Name, failure);
  }
  const std::string zeros(journal.CurrentUnits * Journal::IntentUnit, '\0');
  int error = Os::SystemIo::WriteAt(journal.Handle, zeros, journal.Slot + journal.Current).Error;
  if (error == 0) error = Os::SystemIo::SyncData(journal.Handle);
  if (error == 0) journal.Next = journal.Current;
  return Journal::JournalLine(journal.Name, Journal::CallFailure(error));
}

}  // namespace Storage::File
