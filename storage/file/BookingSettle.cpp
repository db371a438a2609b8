// The booking journal settled at an opening of the base, and cleared by a
// repair (see storage/journal/BookingJournal.h). The journal's status is
// taken without its times: a look at them makes the next intent's write
// stamp a fine time, and its flush write the inode too.
#include "storage/file/BookingSettle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/IntentSettle.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingIntent.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/BookingRow.h"
#include "storage/journal/OlderSlot.h"

namespace Storage::File {

namespace {

bool MayNotWrite(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The outcome as told: the line names the journal, and the slots where
// they are what is left alone.
SettledBookings Told(const std::string& journal, const Status& failure,
                     const std::string& slots = {}) {
  SettledBookings settled;
  if (Failed(failure)) settled.Failure = Journal::JournalLine(journal, failure, slots);
  return settled;
}

SettledBookings NotTrusted(const std::string& journal) {
  SettledBookings settled;
  settled.Failure = Journal::UntrustedLine(journal);
  settled.Untrusted = true;
  return settled;
}

// The row of the journal open as handle, read once the journal is known to
// be this program's for base (its status taken without its times); else
// the outcome to tell, the journal closed.
struct TrustedRow {
  bool Read = false;
  SettledBookings Outcome;
  std::string Row;
};
TrustedRow ReadTrusted(const std::string& base, const std::string& name, int handle) {
  TrustedRow trusted;
  struct stat status {};
  if (const int error = Os::SystemIo::StatusWithoutTimes(handle, status); error != 0) {
    trusted.Outcome = Told(name, Journal::CallFailure(error));
  } else if (Failed(Journal::TrustJournal(base, status))) {
    trusted.Outcome = NotTrusted(name);
  } else {
    const Status failure = Journal::ReadRow(handle, trusted.Row, &status);
    trusted.Read = !Failed(failure);
    if (!trusted.Read) trusted.Outcome = Told(name, failure);
  }
  if (!trusted.Read) Os::SystemIo::Close(handle);
  return trusted;
}

// For one who may read the journal but not write it: whether a booking cut
// short waits in it. Slots of desks still running are theirs; nothing else
// to settle means the base may be read as it is.
SettledBookings LookForCutShort(const std::string& base, const std::string& name) {
  const Os::SystemIo::Opened opened = Folder::OpenKept(name, O_RDONLY | O_CLOEXEC);
  if (opened.Error == ENOENT) return {};
  if (opened.Error != 0) return Told(name, Journal::CallFailure(opened.Error));
  const TrustedRow trusted = ReadTrusted(base, name, opened.Handle);
  if (!trusted.Read) return trusted.Outcome;
  const std::string& row = trusted.Row;
  Status failure;
  bool cutShort = false;
  for (std::uint64_t at = 0; !Failed(failure) && !cutShort && at + Journal::SlotSize <= row.size();
       at += Journal::SlotSize) {
    if (Journal::FormOf(std::string_view(row).substr(at, Journal::SlotSize)) ==
        Journal::SlotForm::Empty)
      continue;
    const int error =
        Os::FileLock::TryLock(opened.Handle, Os::FileLock::Mode::Shared, Journal::SlotRange(at));
    if (error == 0) cutShort = true;
    else if (error != EAGAIN) failure = Journal::CallFailure(error);
  }
  Os::SystemIo::Close(opened.Handle);
  if (Failed(failure) || !cutShort) return Told(name, failure);
  SettledBookings settled;
  settled.Failure = Journal::NeedsWriterLine(name);
  settled.NeedsWriter = true;
  return settled;
}

// An older program's slot, no desk holding it: rolled back or made whole
// under its own lock.
Status SettleOlder(int journal, std::uint64_t at, const std::string& base, const std::string& log) {
  const int locked =
      Os::FileLock::TryLock(journal, Os::FileLock::Mode::Exclusive, Journal::SlotRange(at));
  if (locked == EAGAIN) return Done();
  Status failure = Journal::CallFailure(locked);
  if (!Failed(failure)) failure = Journal::SettleOlderSlot(journal, at, base, log, -1);
  if (const int unlocked = Os::FileLock::Unlock(journal, Journal::SlotRange(at)); !Failed(failure))
    failure = Journal::CallFailure(unlocked);
  return failure;
}

// Each slot on its own: one that is damaged, or another base's, is named in
// slots and left, and every other is still settled; left is why the first
// was. Slots of intents no desk holds are gathered, taken shared, in held.
Status SettleEachSlot(int journal, std::string_view row, const std::string& base,
                      const std::string& log, std::vector<HeldSlot>& held, std::string& slots,
                      Status& left) {
  for (std::uint64_t at = 0; at + Journal::SlotSize <= row.size(); at += Journal::SlotSize) {
    const std::string_view bytes = row.substr(at, Journal::SlotSize);
    const Journal::SlotForm form = Journal::FormOf(bytes);
    if (form == Journal::SlotForm::Empty) continue;
    // A slot whose desk still holds it is left to that desk.
    if (form == Journal::SlotForm::Intents) {
      const int error =
          Os::FileLock::TryLock(journal, Os::FileLock::Mode::Shared, Journal::SlotRange(at));
      if (error == 0) held.push_back({at, Journal::DecodeIntents(bytes), {}});
      else if (error != EAGAIN) return Journal::CallFailure(error);
      continue;
    }
    const Status failure = SettleOlder(journal, at, base, log);
    if (!Journal::LeftAlone(failure)) {
      if (Failed(failure)) return failure;
      continue;
    }
    Journal::NameSlot(slots, at, failure);
    if (!Failed(left)) left = failure;
  }
  return Done();
}

}  // namespace

bool ReadableAsItIs(const SettledBookings& settled) {
  return !Failed(settled.Failure) || settled.NeedsWriter ||
         settled.Failure.Why == Cause::ForeignJournal || MayNotWrite(settled.Failure.Error);
}

SettledBookings SettleBookings(const std::string& base, const std::string& log) {
  const std::string name = Journal::BookingJournalName(base);
  const Os::SystemIo::Opened opened = Folder::OpenKept(name, O_RDWR | O_CLOEXEC);
  if (MayNotWrite(opened.Error)) return LookForCutShort(base, name);
  if (opened.Error == ENOENT) return {};
  if (opened.Error != 0) return Told(name, Journal::CallFailure(opened.Error));
  const TrustedRow trusted = ReadTrusted(base, name, opened.Handle);
  if (!trusted.Read) return trusted.Outcome;
  std::string slots;
  Status left;
  std::vector<HeldSlot> held;
  Status failure = SettleEachSlot(opened.Handle, trusted.Row, base, log, held, slots, left);
  if (!Failed(failure) && !held.empty())
    failure = SettleIntentSlots(opened.Handle, base, log, held, slots, left);
  Os::SystemIo::Close(opened.Handle);  // and the slots it shared with it
  if (Failed(failure)) return Told(name, failure);
  return Told(name, left, slots);
}

Status ClearSlots(const std::string& base, std::string& cleared) {
  cleared.clear();
  const std::string name = Journal::BookingJournalName(base);
  const Os::SystemIo::Opened opened = Folder::OpenKept(name, O_RDWR | O_CLOEXEC);
  if (opened.Error == ENOENT) return Done();
  if (opened.Error != 0) return Journal::JournalLine(name, Journal::CallFailure(opened.Error));
  std::string row;
  Status failure = Journal::ReadRow(opened.Handle, row);
  for (std::uint64_t at = 0; !Failed(failure) && at + Journal::SlotSize <= row.size();
       at += Journal::SlotSize) {
    if (Journal::FormOf(std::string_view(row).substr(at, Journal::SlotSize)) ==
        Journal::SlotForm::Empty)
      continue;
    const int locked =
        Os::FileLock::TryLock(opened.Handle, Os::FileLock::Mode::Exclusive, Journal::SlotRange(at));
    if (locked == EAGAIN) continue;
    failure = Journal::CallFailure(locked);
    if (!Failed(failure)) failure = Journal::Empty(opened.Handle, at, true);
    if (!Failed(failure))
      cleared += (cleared.empty() ? "" : ", ") + std::to_string(at / Journal::SlotSize);
    if (const int unlocked = Os::FileLock::Unlock(opened.Handle, Journal::SlotRange(at));
        !Failed(failure))
      failure = Journal::CallFailure(unlocked);
  }
  Os::SystemIo::Close(opened.Handle);
  return Failed(failure) ? Journal::JournalLine(name, failure) : Done();
}

}  // namespace Storage::File
