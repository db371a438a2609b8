// The ring of intents in a desk's slot, and the log's turn: what a booking
// writes in the booking journal as it goes (see BookingJournal.h).
#include <sys/stat.h>

#include <cstring>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/BookingIntent.h"
#include "storage/file/BookingJournal.h"
#include "storage/file/BookingRow.h"
#include "storage/file/EntryInLog.h"
#include "storage/file/IntentSettle.h"
#include "storage/file/OlderSlot.h"
#include "storage/PassengerEntry.h"

namespace Storage::File {

namespace {

// In the log's turn: an entry cut short while written (its desk died in its
// turn) is the log's last bytes, up to where the log ends now (size). It is
// put back out, so the next entry never follows half of one; its intent is
// completed later, with its plane.
Status PutBackCutEntries(const std::string& log, std::uint64_t size, std::string_view row,
                         std::uint64_t own) {
  for (std::uint64_t at = 0; at + SlotSize <= row.size(); at += SlotSize) {
    if (InRing(at, own)) continue;
    const std::string_view slot = row.substr(at, SlotSize);
    for (std::size_t unit = 0; unit + IntentHeader <= SlotSize; unit += IntentUnit) {
      if (!LogPartOf(slot.substr(unit), size).Named) continue;
      for (const Intent& intent : DecodeIntents(slot))
        if (intent.At == unit && intent.HasLogPart)
          if (Status failure = PutTailBack(log, AsSlot(intent)); Failed(failure)) return failure;
    }
  }
  return Done();
}

// In the log's turn: older programs' bookings whose log part names a write.
// Whole: made, or about to be emptied by its desk. Not whole: its desk died
// in its turn, and the tail is put back; the seat waits for the plane's
// next settling.
Status SettleOlderTails(BookingJournal& journal, std::string_view row) {
  for (std::uint64_t at = 0; at + SlotSize <= row.size(); at += SlotSize) {
    if (InRing(at, journal.Slot) || std::memcmp(row.data() + at, SeatMagic, sizeof SeatMagic) != 0)
      continue;
    const Slot slot = DecodeOlderSlot(row.substr(at, SlotSize));
    if (slot.State != Slot::Kind::Booking || !slot.HasLog) continue;
    bool whole = false;
    if (Status failure = SettleOlderTail(journal.Log, journal.Handle, at, slot, whole); Failed(failure))
      return failure;
  }
  return Done();
}

// The intent's bytes at the ring's next place, flushed. A write not known
// to be on the disk, nor known not to be, is emptied again, so no opening
// completes a booking that was told to have failed.
Status PutIntent(BookingJournal& journal, std::string bytes) {
  // The ring's first intent goes out as the whole ring, the rest of it
  // emptied: intents flushed before are never read again.
  if (journal.Next == 0) bytes.resize(RingSize, '\0');
  const std::uint64_t at = journal.Slot + journal.Next;
  int error = Os::SystemIo::WriteAt(journal.Handle, bytes, at).Error;
  if (error == 0) error = Os::SystemIo::SyncData(journal.Handle);
  if (error != 0 && Os::SystemIo::WriteAt(journal.Handle, std::string(bytes.size(), '\0'), at).Error == 0)
    (void)Os::SystemIo::SyncData(journal.Handle);
  return CallFailure(error);
}

// Whether the log open as log is as this desk's last turn left it: then no
// one wrote to it since, and no entry cut short can lie at its end.
bool AsLeft(const BookingJournal& journal, const struct stat& log) {
  const BookingJournal::LogLeft& left = journal.Left;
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
  if (read.Error != 0) return CallFailure(read.Error);
  if (read.Done < Tail) return Done();
  const std::string_view tail(bytes, Tail);
  whole = tail.substr(0, 2) == "\r\n" && tail.substr(Tail - 2) == "\r\n" &&
          tail.find_first_not_of('-', 2) == Tail - 2;
  return Done();
}

// Whether the turn need look through the row for entries cut short at the
// end of the log open as log, of this status.
Status RowToLookThrough(BookingJournal& journal, int log, const struct stat& status, bool& look) {
  look = false;
  if (AsLeft(journal, status)) return Done();
  journal.Left.Known = false;
  bool whole = false;
  Status failure = EndsWithWholeEntry(log, static_cast<std::uint64_t>(status.st_size), whole);
  look = !whole;
  return failure;
}

}  // namespace

Status WriteIntent(BookingJournal& journal, Intent& intent, int base, int log) {
  std::string bytes = EncodeIntent(intent);
  if (bytes.size() > SlotSize) return JournalLine(journal.Name, CallFailure(EMSGSIZE));
  // An intent lies within one slot, as every reader of the row reads it.
  if (journal.Next % SlotSize + bytes.size() > SlotSize)
    journal.Next += SlotSize - journal.Next % SlotSize;
  // The ring is full: its seats and entries are flushed before any of its
  // intents is written over.
  if (journal.Next + bytes.size() > RingSize) {
    if (journal.Unflushed) {
      if (const int error = Os::SystemIo::SyncData(base); error != 0)
        return JournalLine(journal.Name, CallFailure(error));
      if (const int error = Os::SystemIo::SyncData(log); error != 0)
        return JournalLine(journal.Name, CallFailure(error));
      journal.Unflushed = false;
    }
    journal.Next = 0;
  }
  if (Status failure = PutIntent(journal, std::move(bytes)); Failed(failure))
    return JournalLine(journal.Name, failure);
  journal.Current = journal.Next;
  journal.CurrentCheck = intent.Check;
  journal.CurrentUnits = UnitCount(intent);
  journal.Next += journal.CurrentUnits * IntentUnit;
  journal.Unflushed = true;
  return Done();
}

Status TakeLogTurn(BookingJournal& journal, int log) {
  if (const int error = Os::FileLock::Lock(journal.Handle, Os::FileLock::Mode::Exclusive, LogTurn);
      error != 0)
    return JournalLine(journal.Name, CallFailure(error));
  struct stat status {};
  Status failure = CallFailure(Os::SystemIo::Status(log, status));
  bool look = false;
  if (Failed(failure)) journal.Left.Known = false;
  else failure = RowToLookThrough(journal, log, status, look);
  std::string_view row;
  if (!Failed(failure) && look) failure = ReadRow(journal, row);
  if (!Failed(failure) && look) failure = SettleOlderTails(journal, row);
  if (!Failed(failure) && look)
    failure = PutBackCutEntries(journal.Log, static_cast<std::uint64_t>(status.st_size), row,
                                journal.Slot);
  if (Failed(failure)) (void)Os::FileLock::Unlock(journal.Handle, LogTurn);
  return JournalLine(journal.Name, failure);
}

Status WriteLogPart(BookingJournal& journal, std::uint64_t writeAt, std::uint64_t logSize) {
  const std::string part = EncodeLogPart(journal.CurrentCheck, writeAt, logSize);
  const std::uint64_t at = journal.Slot + journal.Current + LogPartAtInIntent;
  return JournalLine(journal.Name, CallFailure(Os::SystemIo::WriteAt(journal.Handle, part, at).Error));
}

Status EndLogTurn(BookingJournal& journal) {
  return JournalLine(journal.Name, CallFailure(Os::FileLock::Unlock(journal.Handle, LogTurn)));
}

Status WithdrawIntent(BookingJournal& journal, int base, const Intent& intent, bool seatWritten) {
  // The seat back on the disk before its intent goes, or a power cut
  // between would leave it taken with no one's intent.
  Status failure;
  if (seatWritten) {
    failure = PutSeat(base, intent.Index, intent.OldSeat);
    if (!Failed(failure)) failure = CallFailure(Os::SystemIo::SyncData(base));
    if (Failed(failure)) return JournalLine(journal.Name, failure);
  }
  const std::string zeros(journal.CurrentUnits * IntentUnit, '\0');
  int error = Os::SystemIo::WriteAt(journal.Handle, zeros, journal.Slot + journal.Current).Error;
  if (error == 0) error = Os::SystemIo::SyncData(journal.Handle);
  if (error == 0) journal.Next = journal.Current;
  return JournalLine(journal.Name, CallFailure(error));
}

}  // namespace Storage::File
