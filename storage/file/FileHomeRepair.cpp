// The repair of a base whose end holds a partial record, all or none under
// its journal (see RepairJournal.h): a kill or a power cut at any point
// leaves the base and its backup as before the repair or, once the next
// opening has settled it, as after.
#include <fcntl.h>
#include <sys/stat.h>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/BookingSettle.h"
#include "storage/file/FileHome.h"
#include "storage/file/FileHomeParts.h"
#include "storage/folder/Reach.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/RepairJournal.h"
#include "storage/SystemFailure.h"

// The file kind's operations are specialisations of storage's (HomeOperations.h),
// so they are written in its namespace.
namespace Storage {

using namespace Storage::File;

namespace {

constexpr std::size_t CopyBlock = 64 * 1024;
constexpr std::string_view Unchanged = "; the base and any older backup are unchanged";
constexpr std::string_view Settles = "; the next opening of the base finishes the repair";

int CopyBytes(int from, int to) {
  char block[CopyBlock];
  std::uint64_t offset = 0;
  for (;;) {
    const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(from, block, sizeof block, offset);
    if (read.Error != 0) return read.Error;
    if (read.Done == 0) return 0;
    if (const int error = Os::SystemIo::WriteAll(to, {block, read.Done}).Error; error != 0)
      return error;
    offset += read.Done;
  }
}

// The base's bytes in the backup's copy, flushed, its name flushed with the
// folder: from the cut on, the copy alone holds the piece.
int MakeCopy(int from, const std::string& backup, unsigned mode, Os::SystemIo::Beside& copy) {
  if (Status begun = Journal::BeginCopying(backup, mode, copy); Failed(begun)) return begun.Error;
  int error = Os::SystemIo::ChangeMode(copy.Handle, mode);
  if (error == 0) error = CopyBytes(from, copy.Handle);
  if (error == 0) error = Os::SystemIo::Sync(copy.Handle);
  if (error == 0) error = Os::SystemIo::SyncFolderOf(copy.Temporary);
  return error;
}

Status WithTail(Status status, std::string_view tail) {
  status.Detail += tail;
  return status;
}

struct Run {
  std::string Base;
  int Handle = -1;  // the base, held whole
  Os::SystemIo::Beside Copy;
  Journal::HeldJournal Journal;
};

// Nothing of the repair stays: its copy and its journal go, and the base,
// never cut or put back already, is as it was.
Status Undo(Run& run, Status failure) {
  Os::SystemIo::AbandonBeside(run.Copy);
  const Status removed = Journal::RemoveJournal(run.Journal);
  Os::SystemIo::Close(run.Handle);
  failure.Detail += !Failed(removed) ? std::string(Unchanged)
                                     : "; " + removed.Detail +
                                           "; the next opening of the base undoes the repair";
  return failure;
}

// The base cut and not put back: the journal stays for the next opening,
// which finishes the repair from the copy.
Status LeaveToSettle(Run& run, Status failure) {
  if (run.Copy.Handle >= 0) Os::SystemIo::Close(run.Copy.Handle);
  if (run.Journal.Handle >= 0) Os::SystemIo::Close(run.Journal.Handle);
  Os::SystemIo::Close(run.Handle);
  return WithTail(std::move(failure), Settles);
}

// A journal that records another base is never applied; a repair is where
// an operator lets it go. One that is this base's is rolled back instead.
// Of the booking journal only the slots that could not be settled go (the
// desks' own stay), and the report says which. One that this program did not
// make is not removed: the repair says so and stops, for its owner or an
// operator to look at.
Status DropForeignJournals(FileHome& home, RepairReport& report) {
  const std::string& base = home.BaseName;
  const auto reported = [&](const std::string& what) {
    report.DroppedJournals += (report.DroppedJournals.empty() ? "" : ", ") + what;
  };
  for (const std::string& journal :
       {Journal::JournalName(base), Journal::BookingJournalName(base)}) {
    if (journal == Journal::BookingJournalName(base)) {
      const SettledBookings settled = SettleBookings(base, home.LogName);
      if (!Failed(settled.Failure)) continue;
      if (settled.Untrusted || settled.Failure.Why != Cause::ForeignJournal) return settled.Failure;
      std::string cleared;
      if (Status failure = ClearSlots(base, cleared); Failed(failure)) return failure;
      reported(journal + " (slots " + cleared + " cleared: they could not be settled)");
      continue;
    }
    Journal::Rollback rollback = Journal::RollBackAppend(base);
    if (!Failed(rollback.Failure)) continue;
    if (rollback.Untrusted) return std::move(rollback.Failure);
    if (rollback.Failure.Why != Cause::ForeignJournal)
      return SystemFailure(journal, rollback.Failure.Error);
    if (const int removed = Os::SystemIo::Unlink(journal.c_str()); removed != 0)
      return SystemFailure(journal, removed);
    if (const int flushed = Os::SystemIo::SyncFolderOf(journal); flushed != 0)
      return SystemFailure(journal, flushed);
    reported(journal);
  }
  return Done();
}

// A failure before the repair began: the base is let go, as it was.
Status Closed(Run& run, Status failure) {
  Os::SystemIo::Close(run.Handle);
  return failure;
}

// The base opened and held whole, against every desk and command, until the
// repair is on the disk; the size that counts is the one under the lock.
Status HoldBase(Run& run, Journal::RepairRecord& record, unsigned& mode) {
  const std::string& base = run.Base;
  struct stat status {};
  // A link planted since the command started is not followed (see storage/folder/Reach.h).
  if (Status opened = OpenRegular(base, O_RDWR, run.Handle, status); Failed(opened))
    return opened;
  if (const int error =
          Os::FileLock::Lock(run.Handle, Os::FileLock::Mode::Exclusive, Os::FileLock::WholeFile);
      error != 0)
    return Closed(run, SystemFailure(base, error));
  if (const int error = Os::SystemIo::Status(run.Handle, status); error != 0)
    return Closed(run, SystemFailure(base, error));
  record.Device = status.st_dev;
  record.Inode = status.st_ino;
  record.Size = static_cast<std::uint64_t>(status.st_size);
  mode = status.st_mode & 0666;
  return Done();
}

// The copy takes the backup's name, renamed by hand, not by CommitBeside:
// a failed rename must be told apart from a failed flush of the folder
// after it. On a failure the cut is put back when it can be.
Status NameBackup(Run& run, const Os::SystemIo::Replaced& cut, std::uint64_t whole,
                  const std::string& backup) {
  Os::SystemIo::Close(run.Copy.Handle);
  run.Copy.Handle = -1;
  if (const int error = Os::SystemIo::Rename(run.Copy.Temporary.c_str(), backup.c_str());
      error != 0) {
    Status failure = SystemFailure(backup, error);
    if (Os::SystemIo::ReplaceAt(run.Handle, cut.Covered, whole, whole).Error == 0)
      return Undo(run, std::move(failure));
    return LeaveToSettle(run, std::move(failure));
  }
  run.Copy.Temporary.clear();
  return Done();
}

// Under the journal: the backup made, the partial record cut, the backup
// named, the journal gone, the base let go.
Status CutToWhole(Run& run, const Journal::RepairRecord& record, std::uint64_t whole, unsigned mode,
                  const std::string& backup) {
  const std::string& base = run.Base;
  if (Status begun = Journal::BeginRepairJournal(base, record, run.Journal); Failed(begun))
    return Closed(run, WithTail(std::move(begun), Unchanged));
  if (const int error = MakeCopy(run.Handle, backup, mode, run.Copy); error != 0)
    return Undo(run, SystemFailure(backup, error));
  const Os::SystemIo::Replaced cut =
      Os::SystemIo::ReplaceAt(run.Handle, {}, whole, record.Size, true);
  if (cut.Error != 0) {
    Status failure = SystemFailure(base, cut.Error);
    return cut.PutBack ? Undo(run, std::move(failure)) : LeaveToSettle(run, std::move(failure));
  }
  if (Status named = NameBackup(run, cut, whole, backup); Failed(named)) return named;
  // The backup's new name lasts before the journal goes; should this flush
  // fail, the one after the journal's removal carries both.
  (void)Os::SystemIo::SyncFolderOf(backup);
  if (Status removed = Journal::RemoveJournal(run.Journal); Failed(removed))
    return LeaveToSettle(run, std::move(removed));
  if (const int error = Os::SystemIo::Close(run.Handle); error != 0)
    return SystemFailure(base, error);
  return Done();
}

}  // namespace

template <>
Status RepairBase(FileHome& home, RepairReport& report) {
  const WaitNotice waits(home);
  report = {};
  ForgetBase(home);
  if (Status dropped = DropForeignJournals(home, report); Failed(dropped)) return dropped;
  Run run;
  run.Base = home.BaseName;
  Journal::RepairRecord record;
  unsigned mode = 0;
  if (Status held = HoldBase(run, record, mode); Failed(held)) return held;
  const std::uint64_t whole = record.Size - record.Size % RecordSize;
  report.Records = whole / RecordSize;
  if (whole == record.Size) {
    Os::SystemIo::Close(run.Handle);
    return Done();
  }
  if (Status read = Journal::ReadPiece(run.Base, run.Handle, record.Size, record.Piece);
      Failed(read))
    return Closed(run, std::move(read));
  const std::string backup = Journal::BackupName(run.Base);
  if (Status cut = CutToWhole(run, record, whole, mode, backup); Failed(cut)) return cut;
  report.Cut = true;
  report.BytesCut = record.Piece.size();
  report.Backup = backup;
  return Done();
}

}  // namespace Storage
