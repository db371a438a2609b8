/*
 * Turns what can go wrong with a booking journal into the line a user is told, and reads,
 * classifies and empties its slots. Failures travel as a Status with a cause until JournalLine or
 * JournalFailure puts the journal's name to them. ReadRow hands back whole slots, FormOf tells
 * what one of them holds, and Empty zeroes one through WriteSynced when the zeros must be on disk
 * before going on.
 */
#include "storage/file/BookingRow.h"

#include <cstring>

#include "os/SystemIo.h"
#include "storage/file/BaseJournal.h"
#include "storage/file/BookingIntent.h"
#include "storage/file/BookingJournal.h"
#include "storage/SystemFailure.h"

namespace Storage::File {

// Damaged slots come out with the cause ForeignJournal too, which ReadableAsItIs accepts, so a
// reader can still go on with the base.
Status JournalLine(const std::string& journalName, const Status& failure, const std::string& slots) {
  // A failure that already carries its text passes unchanged, so a line is not wrapped twice.
  if (!failure.Detail.empty()) return failure;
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

Status UntrustedLine(const std::string& journal) {
  return Failure(Cause::ForeignJournal,
                 ShownName(journal) +
                     ": was not made by this program for this base (another user's, "
                     "writable by others, or not a plain file of one link), so it is "
                     "left alone; remove it once you know it is not yours");
}

Status NeedsWriterLine(const std::string& journal) {
  return Failure(Cause::Refused,
                 ShownName(journal) +
                     ": holds a booking cut short, which only one who may write it can "
                     "settle; until then the base is read as it is (that seat may show "
                     "as sold without its entry)");
}

// The journal's own codes share the int with system errors, so they are picked out before
// CallFailure takes the rest as an errno.
Status JournalFailure(const std::string& journal, int error, const std::string& detail) {
  if (error == UntrustedJournal) return UntrustedLine(journal);
  if (error == DamagedJournal) return JournalLine(journal, DamagedSlot(), detail);
  if (error == ForeignJournal) return JournalLine(journal, OtherBaseSlot(), detail);
  return JournalLine(journal, CallFailure(error));
}

// The slot must be at least as long as the magic and Zeros, since memcmp checks no length; callers
// pass SlotSize bytes.
SlotForm FormOf(std::string_view slot) {
  if (std::memcmp(slot.data(), SeatMagic, sizeof SeatMagic) == 0) return SlotForm::Older;
  if (HoldsIntents(slot)) return SlotForm::Intents;
  // The first unit emptied (a booking withdrawn, a plane settled) with
  // others still in use.
  if (!DecodeIntents(slot).empty()) return SlotForm::Intents;
  // Tested after the intents: settling skips an Empty slot, so one with a later unit in use must
  // not be taken for it.
  if (std::memcmp(slot.data(), Zeros, sizeof Zeros) == 0) return SlotForm::Empty;
  return SlotForm::Other;
}

Status ReadRow(int handle, std::string& row, const struct stat* known) {
  struct stat status {};
  if (known != nullptr) status = *known;
  else if (const int error = Os::SystemIo::Status(handle, status); error != 0)
    return CallFailure(error);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Checked before the row is allocated, so an oversized file costs no memory.
  if (size > MostSlots * SlotSize) return DamagedSlot();
  // A partial slot at the end is dropped: two and a half slots give a row of two.
  row.assign(static_cast<std::size_t>(size - size % SlotSize), '\0');
  const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, row.data(), row.size(), 0);
  if (read.Error != 0) return CallFailure(read.Error);
  // The read may stop short of the size seen, so the row is cut to whole slots again.
  row.resize(read.Done - read.Done % SlotSize);
  return Done();
}

Status WriteSynced(int handle, std::string_view bytes, std::uint64_t at) {
  int error = Os::SystemIo::WriteAt(handle, bytes, at).Error;
  if (error == 0) error = Os::SystemIo::SyncData(handle);
  return CallFailure(error);
}

Status Empty(int handle, std::uint64_t at, bool flushed) {
  const std::string zeros(SlotSize, '\0');
  if (!flushed) return CallFailure(Os::SystemIo::WriteAt(handle, zeros, at).Error);
  return WriteSynced(handle, zeros, at);
}

}  // namespace Storage::File
