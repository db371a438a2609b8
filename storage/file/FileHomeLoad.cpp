// Loading into the file home, all or none: an import's records appended
// under the base's rollback journal, or a copy's base and log written beside
// their names and renamed into place.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/file/FileHome.h"
#include "storage/file/FileHomeParts.h"
#include "storage/journal/BaseJournal.h"
#include "storage/journal/BookingJournal.h"
#include "storage/journal/CopyJournal.h"
#include "storage/SystemFailure.h"

// The file kind's operations are specialisations of storage's (HomeOperations.h),
// so they are written in its namespace.
namespace Storage {

using namespace Storage::File;

namespace {

// Written in pieces, so a break or SIGTERM is seen between them and the base
// is cut back at once rather than after the whole import.
constexpr std::size_t WritePiece = 256 * 1024;

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "the break (SIGINT)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "a hang-up (SIGHUP)";
  }
  return "signal " + std::to_string(signal);
}

Status Interruption(const FileHome& home, std::string_view tail = {}) {
  return ErrorFailure(EINTR, ShownName(home.BaseName) + ": import interrupted by " +
                                 SignalName(*home.Stop.Flag) + std::string(tail));
}

// --- Append ------------------------------------------------------------------

void EndAppendLoad(FileHome& home) {
  FileLoad& load = home.Load;
  // The end is let go with the open file: a close never keeps a lock, where
  // an unlock that failed would.
  if (load.Handle >= 0) Os::SystemIo::Close(load.Handle);
  if (load.Journal >= 0) Os::SystemIo::Close(load.Journal);
  load = {};
}

// Puts the base back as it was and removes the journal; the tail of the
// message. When that fails the journal stays, and the next use puts it back.
std::string CutBack(FileHome& home) {
  FileLoad& load = home.Load;
  const std::string& base = home.BaseName;
  if (const Status restored = Journal::RestoreBase(base, load.Handle, load.Size, load.Piece);
      Failed(restored))
    return "; cutting it back failed too: " + restored.Detail +
           "; the next run of orvellan-base puts it back";
  const int journal = load.Journal;
  load.Journal = -1;
  if (const Status ended = Journal::EndAppend(base, journal); Failed(ended))
    return "; the base is back, but its journal stays: " + ended.Detail;
  return "; the base is back to its " + CountOf(load.Size / RecordSize, "record") +
         ", nothing imported";
}

// A failure after the journal was written: the base put back, the load over.
Status FailAppend(FileHome& home, Status failure) {
  failure.Detail += CutBack(home);
  EndAppendLoad(home);
  return failure;
}

Status BeginAppendLoad(FileHome& home, LoadReport& report) {
  const std::string& base = home.BaseName;
  // As for the desk: a base with no write permission bit is read-only, even for root.
  struct stat status;
  const Os::SystemIo::Opened opened = Folder::OpenKeptWritable(base, O_CLOEXEC, status);
  if (opened.Error != 0) return Folder::ReachFailure(base, opened.Error);
  const int handle = opened.Handle;
  // The end of the base is held from here to the last flush, as a desk holds
  // it to add one plane: no desk adds in between, and none reads the records
  // of an import that may yet be undone.
  std::uint64_t size = 0;
  Os::FileLock::Range end;
  if (Status failure = HoldBaseEnd(base, handle, size, end); Failed(failure)) {
    Os::SystemIo::Close(handle);
    if (failure.Error == EINTR && StopAsked(home.Stop))
      return Interruption(home, " while another program was adding to the base; nothing imported");
    return failure;
  }
  std::string piece;
  if (Status read = Journal::ReadPiece(base, handle, size, piece); Failed(read)) {
    Os::SystemIo::Close(handle);
    return read;
  }
  report.RecordsBefore = size / RecordSize;
  FileLoad& load = home.Load;
  load.Active = true;
  load.Kind = LoadKind::Append;
  load.Handle = handle;
  load.Size = size;
  load.Piece = std::move(piece);
  return Done();
}

Status AppendRecords(FileHome& home, std::string_view records) {
  FileLoad& load = home.Load;
  const std::string& base = home.BaseName;
  if (records.empty()) return Done();
  if (StopAsked(home.Stop)) return FailAppend(home, Interruption(home));
  // The journal is on the disk before the first byte is appended, and goes
  // only once the last is: whatever ends this process, the base is then
  // either all of the load or, at the next use, none of it.
  if (load.Journal < 0) {
    if (Status failure = Journal::BeginAppend(base, load.Size, load.Piece, records, load.Journal);
        Failed(failure)) {
      failure.Detail += "; nothing written to " + base;
      EndAppendLoad(home);
      return failure;
    }
  }
  const std::uint64_t whole = load.Size - load.Size % RecordSize;
  std::size_t done = 0;
  while (done < records.size()) {
    if (StopAsked(home.Stop)) return FailAppend(home, Interruption(home));
    const std::string_view piece = records.substr(done, WritePiece);
    const Os::SystemIo::Transfer written =
        Os::SystemIo::WriteAt(load.Handle, piece, whole + load.Written);
    done += written.Done;
    load.Written += written.Done;
    if (written.Error != 0) {
      Status failure = SystemFailure(base, written.Error);
      failure.Detail = ShownName(base) + ": the write came up short, " +
                       std::to_string(load.Written) + " of " +
                       CountOf(load.Written - done + records.size(), "byte") + " (" +
                       std::strerror(written.Error) + ")";
      return FailAppend(home, std::move(failure));
    }
  }
  return Done();
}

Status FinishAppend(FileHome& home) {
  FileLoad& load = home.Load;
  const std::string& base = home.BaseName;
  if (load.Journal < 0) {
    // Nothing was loaded: nothing to flush or undo.
    const int handle = load.Handle;
    load.Handle = -1;
    EndAppendLoad(home);
    if (const int error = Os::SystemIo::Close(handle); error != 0)
      return SystemFailure(base, error);
    return Done();
  }
  if (StopAsked(home.Stop)) return FailAppend(home, Interruption(home));
  if (const int error = Os::SystemIo::Sync(load.Handle); error != 0)
    return FailAppend(home, SystemFailure(base, error));
  const int journal = load.Journal;
  load.Journal = -1;
  if (Status ended = Journal::EndAppend(base, journal); Failed(ended))
    return FailAppend(home, std::move(ended));
  const int handle = load.Handle;
  load.Handle = -1;
  EndAppendLoad(home);
  if (const int error = Os::SystemIo::Close(handle); error != 0) return SystemFailure(base, error);
  return Done();
}

// --- Into empty files --------------------------------------------------------

enum class Before { Missing, Empty, Occupied };

// What is at path before the copy: nothing, an empty file, or one with
// bytes (Occupied, failure empty); otherwise the failure that refuses it.
Before Look(const std::string& path, Status& failure) {
  struct stat status;
  if (const int error = Os::SystemIo::StatPath(path.c_str(), status); error != 0) {
    if (error != ENOENT) failure = SystemFailure(path, error);
    return Before::Missing;
  }
  if (S_ISDIR(status.st_mode)) {
    failure = ErrorFailure(EISDIR, ShownName(path) + ": is a folder");
    return Before::Missing;
  }
  return status.st_size == 0 ? Before::Empty : Before::Occupied;
}

Status NotEmpty(const std::string& path, LoadReport* report = nullptr) {
  if (report != nullptr) report->NotEmpty = true;
  return Failure(Cause::Exists,
                 ShownName(path) + ": is not empty; copy writes only into an empty base");
}

// A folder that is not there is named, not the file to be made in it.
Status NamedFailure(const std::string& path, int error) {
  const std::size_t slash = path.rfind('/');
  if (error == ENOENT && slash != std::string::npos && slash > 0)
    return SystemFailure(path.substr(0, slash), ENOENT);
  return SystemFailure(path, error);
}

// A new file beside path, for its bytes to be written to.
Status MakeBeside(const std::string& path, Os::SystemIo::Beside& copy) {
  if (Status begun = Journal::BeginCopying(path, 0666, copy); Failed(begun))
    return NamedFailure(path, begun.Error);
  return Done();
}

// The copy's files and then its journal go; the journal stays when the
// files are not as before (a log that could not be taken back), for the next
// opening to undo.
Status DropCopies(FileHome& home, bool keepJournal = false) {
  FileLoad& load = home.Load;
  Os::SystemIo::AbandonBeside(load.BaseCopy);
  Os::SystemIo::AbandonBeside(load.LogCopy);
  if (load.LogThere >= 0) Os::SystemIo::Close(load.LogThere);
  Status removed;
  if (keepJournal) {
    if (load.CopyJournal.Handle >= 0) Os::SystemIo::Close(load.CopyJournal.Handle);
  } else if (!load.CopyJournal.Name.empty()) {
    removed = Journal::RemoveJournal(load.CopyJournal);
  }
  load = {};
  return removed;
}

Status FailCopy(FileHome& home, Status failure, bool keepJournal = false) {
  if (Failed(DropCopies(home, keepJournal)) || keepJournal)
    failure.Detail += "; the next opening of " + home.BaseName + " undoes the copy";
  return failure;
}

struct Placed {
  int Error = 0;
  bool InPlace = false;  // renamed, though its folder's flush failed
};

// Renamed over its target; a failure says whether the rename was made.
Placed PutInPlace(Os::SystemIo::Beside& copy) {
  struct stat made {};
  const bool known = Os::SystemIo::Status(copy.Handle, made) == 0;
  Placed placed;
  placed.Error = Os::SystemIo::CommitBeside(copy);
  struct stat there {};
  placed.InPlace = placed.Error != 0 && known &&
                   Os::SystemIo::StatPath(copy.Target.c_str(), there) == 0 &&
                   there.st_dev == made.st_dev && there.st_ino == made.st_ino;
  return placed;
}

// Takes back the log that this copy put in place: removed, or empty again
// where an empty one was; then the folder flushed. The tail of the message.
std::string TakeLogBack(const std::string& log, bool wasEmpty) {
  int error =
      Journal::PutBack(log, wasEmpty ? Journal::Prior::Empty : Journal::Prior::Missing).Error;
  if (error == 0) error = Os::SystemIo::SyncFolderOf(log);
  if (error == 0) return {};
  return "; " + SystemMessage(log, error) + "; the copied log could not be taken back";
}

Status BeginCopyLoad(FileHome& home, LoadReport& report) {
  FileLoad& load = home.Load;
  Status failure;
  const Before base = Look(home.BaseName, failure);
  if (Failed(failure)) return failure;
  if (base == Before::Occupied) return NotEmpty(home.BaseName, &report);
  const Before log = Look(home.LogName, failure);
  if (Failed(failure)) return failure;
  load.Active = true;
  load.Kind = LoadKind::IntoEmpty;
  load.BaseWasEmpty = base == Before::Empty;
  load.LogWasEmpty = log == Before::Empty;
  if (log == Before::Occupied) {
    // Perhaps the log of a copy cut short between its two renames: taken
    // for that when it holds exactly the log being copied, so the same copy
    // run again finishes the work instead of refusing it.
    int handle = -1;
    struct stat status {};
    if (Status opened = OpenRegular(home.LogName, O_RDONLY, handle, status); Failed(opened))
      return FailCopy(home, NotEmpty(home.LogName, &report));
    load.LogThere = handle;
    load.LogThereSize = static_cast<std::uint64_t>(status.st_size);
  }
  // On the disk before the first file is made: whatever ends the copy, the
  // next opening finds the files as before it, or the whole copy.
  Journal::CopyRecord record;
  record.Base = base == Before::Empty ? Journal::Prior::Empty : Journal::Prior::Missing;
  record.Log = load.LogThere >= 0      ? Journal::Prior::Kept
               : log == Before::Empty ? Journal::Prior::Empty
                                      : Journal::Prior::Missing;
  if (const Status begun = Journal::BeginCopyJournal(home.BaseName, record, load.CopyJournal);
      Failed(begun)) {
    load.CopyJournal = {};
    return FailCopy(home, NamedFailure(Journal::CopyJournalName(home.BaseName), begun.Error));
  }
  if (Status made = MakeBeside(home.BaseName, load.BaseCopy); Failed(made))
    return FailCopy(home, std::move(made));
  return Done();
}

Status CopyRecords(FileHome& home, std::string_view records) {
  FileLoad& load = home.Load;
  if (const int error = Os::SystemIo::WriteAll(load.BaseCopy.Handle, records).Error; error != 0)
    return FailCopy(home, SystemFailure(home.BaseName, error));
  return Done();
}

Status CopyLog(FileHome& home, std::string_view bytes) {
  FileLoad& load = home.Load;
  if (bytes.empty()) return Done();
  if (load.LogThere >= 0) {
    std::string held(bytes.size(), '\0');
    const Os::SystemIo::Transfer read =
        Os::SystemIo::ReadAt(load.LogThere, held.data(), held.size(), load.LogBytes);
    if (read.Error != 0 || read.Done != held.size() || held != bytes) load.LogDiffers = true;
    load.LogBytes += bytes.size();
    return Done();
  }
  load.LogBytes += bytes.size();
  if (load.LogCopy.Handle < 0)
    if (Status made = MakeBeside(home.LogName, load.LogCopy); Failed(made))
      return FailCopy(home, std::move(made));
  if (const int error = Os::SystemIo::WriteAll(load.LogCopy.Handle, bytes).Error; error != 0)
    return FailCopy(home, SystemFailure(home.LogName, error));
  return Done();
}

// The log goes in first and the base last, each written as NAME.copying
// first, flushed, then renamed, and the folder flushed after each rename;
// then the journal goes. A copy cut short anywhere before that is undone by
// the next opening (see CopyJournal.h). Should that opening never come, the
// base's arrival still marks a finished copy: a base without its log would
// look finished, and the desk would start a new log with the copied
// bookings silently gone.
Status FinishCopy(FileHome& home) {
  FileLoad& load = home.Load;
  const std::string& base = home.BaseName;
  const std::string& log = home.LogName;
  if (load.LogThere >= 0 && (load.LogDiffers || load.LogBytes != load.LogThereSize))
    return FailCopy(home, NotEmpty(log));
  // Both written and flushed before either goes in place.
  if (const int error = Os::SystemIo::Sync(load.BaseCopy.Handle); error != 0)
    return FailCopy(home, SystemFailure(base, error));
  const bool logCopied = load.LogCopy.Handle >= 0;
  if (logCopied) {
    if (const Placed placed = PutInPlace(load.LogCopy); placed.Error != 0) {
      Status failure = SystemFailure(log, placed.Error);
      // The log must be on the disk before the base can be: one in place
      // whose folder could not be flushed is taken back.
      std::string tail;
      if (placed.InPlace) tail = TakeLogBack(log, load.LogWasEmpty);
      failure.Detail += tail;
      return FailCopy(home, std::move(failure), !tail.empty());
    }
  }
  if (const Placed placed = PutInPlace(load.BaseCopy); placed.Error != 0) {
    Status failure = SystemFailure(base, placed.Error);
    if (placed.InPlace) {
      failure.Detail += "; the copy is in place but may not survive a power cut";
      return FailCopy(home, std::move(failure));
    }
    const std::string tail = logCopied ? TakeLogBack(log, load.LogWasEmpty) : std::string();
    failure.Detail += tail;
    return FailCopy(home, std::move(failure), !tail.empty());
  }
  // The journal goes last: until then the copy is undone by the next opening.
  return DropCopies(home);
}

}  // namespace

template <>
void AbandonLoad(FileHome& home) {
  if (!home.Load.Active) return;
  if (home.Load.Kind == LoadKind::IntoEmpty) {
    DropCopies(home);
    return;
  }
  if (home.Load.Journal >= 0) (void)CutBack(home);
  EndAppendLoad(home);
}

template <>
Status BeginLoad(FileHome& home, LoadKind kind, LoadReport& report) {
  const WaitNotice waits(home);
  report = {};
  if (home.Load.Active) AbandonLoad(home);
  ForgetBase(home);
  return kind == LoadKind::Append ? BeginAppendLoad(home, report) : BeginCopyLoad(home, report);
}

template <>
Status LoadRecords(FileHome& home, std::string_view records) {
  const WaitNotice waits(home);
  if (!home.Load.Active)
    return Failure(Cause::NotOpen, ShownName(home.BaseName) + ": no load begun");
  return home.Load.Kind == LoadKind::Append ? AppendRecords(home, records)
                                            : CopyRecords(home, records);
}

template <>
Status LoadLog(FileHome& home, std::string_view bytes) {
  const WaitNotice waits(home);
  if (!home.Load.Active)
    return Failure(Cause::NotOpen, ShownName(home.BaseName) + ": no load begun");
  // An import brings planes only.
  if (home.Load.Kind == LoadKind::Append) return Done();
  return CopyLog(home, bytes);
}

template <>
Status FinishLoad(FileHome& home) {
  const WaitNotice waits(home);
  if (!home.Load.Active)
    return Failure(Cause::NotOpen, ShownName(home.BaseName) + ": no load begun");
  return home.Load.Kind == LoadKind::Append ? FinishAppend(home) : FinishCopy(home);
}

}  // namespace Storage
