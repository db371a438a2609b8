/*
 * Sorts, reads and empties the slots of a booking journal's row, writes a seat count into the
 * base, and words the failures. The functions that take a handle return a bare cause and errno, so
 * a caller can still tell a slot to be left alone from a failed call; JournalLine turns that into
 * text afterwards. Only PutSeat takes a lock itself, over the two bytes it writes.
 */
#include "storage/journal/BookingRow.h"

#include <cstring>

#include "os/SystemIo.h"
#include "storage/journal/BookingIntent.h"
#include "storage/SystemFailure.h"

namespace Storage::Journal {

Status JournalLine(const std::string& journalName, const Status& failure,
                   const std::string& slots) {
  // A failure that already carries its line passes through unchanged, so a second call on the way
  // up does no harm.
  if (!Failed(failure) || !failure.Detail.empty()) return failure;
  const std::string journal = ShownName(journalName);
  const std::string named = slots.empty() ? std::string() : " (" + slots + ")";
  if (failure.Why == Cause::Damaged)
    return Failure(Cause::ForeignJournal,
                   journal + ": is damaged" + named +
                       ", so that is left alone; orvellan-base repair clears it");
  if (failure.Why != Cause::ForeignJournal) return SystemFailure(journalName, failure.Error);
  if (!named.empty())
    return Failure(Cause::ForeignJournal,
                   journal + ": records another base than the one beside it" + named +
                       ", so that is left alone; remove it, or let orvellan-base repair decide");
  return Failure(Cause::ForeignJournal,
                 journal + ": records another base than the one beside it (the base does not "
                           "hold what its step would have left), so it is left alone; remove it, "
                           "or let orvellan-base repair decide");
}

// The slot must hold at least eight bytes: the compares do not look at its length.
SlotForm FormOf(std::string_view slot) {
  if (std::memcmp(slot.data(), SeatMagic, sizeof SeatMagic) == 0) return SlotForm::Older;
  if (HoldsIntents(slot)) return SlotForm::Intents;
  // The first unit emptied (a booking withdrawn, a plane settled) with
  // others still in use.
  if (!DecodeIntents(slot).empty()) return SlotForm::Intents;
  // Only the first eight bytes are compared, so a torn intent in a later unit still leaves the
  // slot Empty; whole ones were looked for above.
  if (std::memcmp(slot.data(), Zeros, sizeof Zeros) == 0) return SlotForm::Empty;
  return SlotForm::Other;
}

void NameSlot(std::string& slots, std::uint64_t at, const Status& left) {
  slots += std::string(slots.empty() ? "" : ", ") + "slot " + std::to_string(at / SlotSize) +
           (left.Why == Cause::Damaged ? " is damaged" : " records another base");
}

Status ReadRow(int handle, std::string& row, const struct stat* known) {
  struct stat status {};
  if (known != nullptr) status = *known;
  else if (const int error = Os::SystemIo::Status(handle, status); error != 0)
    return CallFailure(error);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Checked before the buffer is sized, which keeps it to 16 MiB at most.
  if (size > MostSlots * SlotSize) return DamagedSlot();
  // A part slot at the end is dropped: 10000 bytes give 8192, two slots.
  row.assign(static_cast<std::size_t>(size - size % SlotSize), '\0');
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, row.data(), row.size(), 0);
  if (read.Error != 0) return CallFailure(read.Error);
  // The read may end short of the size taken above, so the row is cut to whole slots again.
  row.resize(read.Done - read.Done % SlotSize);
  return Done();
}

Status WriteSynced(int handle, std::string_view bytes, std::uint64_t at) {
  int error = Os::SystemIo::WriteAt(handle, bytes, at).Error;
  if (error == 0) error = Os::SystemIo::SyncData(handle);
  return CallFailure(error);
}

// Unflushed zeros can be lost in a power cut, and the slot's old bytes then stand again.
Status Empty(int handle, std::uint64_t at, bool flushed) {
  const std::string zeros(SlotSize, '\0');
  if (!flushed) return CallFailure(Os::SystemIo::WriteAt(handle, zeros, at).Error);
  return WriteSynced(handle, zeros, at);
}

Status PutSeat(int handle, std::uint64_t index, std::uint16_t seat) {
  const Os::FileLock::Range range{SeatAt(index), 2};
  if (const int error = Os::FileLock::Lock(handle, Os::FileLock::Mode::Exclusive, range);
      error != 0)
    return CallFailure(error);
  // Low byte first, as SeatCount reads it: 300 is written as 2C 01.
  const char bytes[2] = {static_cast<char>(seat & 0xFF), static_cast<char>(seat >> 8)};
  const int error = Os::SystemIo::WriteAt(handle, {bytes, 2}, range.Start).Error;
  // Let go even when the write failed, whose error is then the one told.
  const int unlocked = Os::FileLock::Unlock(handle, range);
  return CallFailure(error != 0 ? error : unlocked);
}

}  // namespace Storage::Journal
