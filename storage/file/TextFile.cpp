#include "storage/file/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/SystemFailure.h"

namespace Storage::File {

using Storage::Done;
using Storage::Failed;
using Storage::Status;
using Storage::SystemFailure;
using BeforeWrite = std::function<Status(const WritePlan&)>;

namespace {

void Opened(TextFile& file, int handle, std::uint64_t writeAt, bool created,
            std::uint64_t size = 0) {
  file.Created = created;
  file.Handle = handle;
  file.Open = true;
  file.WriteAt = writeAt;
  file.SizeSeen = size;
  file.Pending.clear();
  file.Covered.clear();
}

constexpr std::size_t TailPiece = 128;

// Where writing continues in a file of this size: at the first of its
// trailing end-of-file marks, or at its end. lineEnded, when asked, says
// whether the text there ends with a line end (or there is none).
Status FindWritePoint(const std::string& name, int handle, std::uint64_t size,
                      std::uint64_t& writeAt, bool* lineEnded = nullptr) {
  writeAt = size;
  if (lineEnded != nullptr) *lineEnded = true;
  char tail[TailPiece];
  while (writeAt > 0) {
    const std::uint64_t start = writeAt - std::min<std::uint64_t>(writeAt, TailPiece);
    const auto length = static_cast<std::size_t>(writeAt - start);
    const Os::SystemIo::Transfer read = Os::SystemIo::ReadAt(handle, tail, length, start);
    if (read.Error != 0) return SystemFailure(name, read.Error);
    // A file that shrank under us reads short: fewer bytes than it has.
    if (read.Done < length)
      return Storage::Failure(Storage::Cause::Damaged,
                              Storage::ShownName(name) + ": shrank while read");
    writeAt = TextEnd({tail, length}, writeAt);
    if (writeAt > start) {  // a byte of text before the marks
      if (lineEnded != nullptr) *lineEnded = tail[writeAt - start - 1] == '\n';
      break;
    }
  }
  return Done();
}

// Puts the collected text in place of whatever follows the write point,
// whole or not at all; what it replaced is kept so the write can be taken
// back. Under the file's exclusive lock: another program may have appended
// since the open, so the write point is looked for again now.
Status WriteOut(TextFile& file, const struct stat& status, const BeforeWrite& before) {
  auto size = static_cast<std::uint64_t>(status.st_size);
  bool lineEnded = true;
  if (Status found = FindWritePoint(file.Name, file.Handle, size, file.WriteAt, &lineEnded);
      Failed(found))
    return found;
  if (file.Pending.empty() && size <= file.WriteAt) return Done();
  // A file cut by hand or by another program may end inside a line: that
  // line is ended first, on its own and flushed, so the text begins a line
  // of its own instead of being glued to it, and whatever journals the text
  // sees the file as one that ended so.
  if (file.OwnLines && !lineEnded && !file.Pending.empty()) {
    const Os::SystemIo::Replaced ended =
        Os::SystemIo::ReplaceAt(file.Handle, "\r\n", file.WriteAt, size, false, file.Flush);
    if (ended.Error != 0) return SystemFailure(file.Name, ended.Error);
    file.WriteAt += 2;
    size = std::max(size, file.WriteAt);
  }
  if (before) {
    WritePlan plan;
    plan.Device = status.st_dev;
    plan.Inode = status.st_ino;
    plan.Size = size;
    plan.WriteAt = file.WriteAt;
    if (Status ready = before(plan); Failed(ready)) return ready;
  }
  // The text covers an end-of-file mark and what follows it; those bytes
  // come back if the write fails, and are kept for TakeBack.
  Os::SystemIo::Replaced replaced =
      Os::SystemIo::ReplaceAt(file.Handle, file.Pending, file.WriteAt, size, true, file.Flush);
  if (replaced.Error != 0) return SystemFailure(file.Name, replaced.Error);
  file.Covered = std::move(replaced.Covered);
  file.Written = true;
  file.WrittenEnd = file.WriteAt + file.Pending.size();
  file.WrittenText = file.Pending;
  file.WrittenDevice = status.st_dev;
  file.WrittenInode = status.st_ino;
  // A new file's name is only safe on the disk once its folder is flushed.
  // Best effort: the text itself is flushed by now, and a folder that may be
  // written but not read cannot be opened to flush it.
  if (file.Created) (void)Os::SystemIo::SyncFolderOf(file.Name);
  return Done();
}

// Under the file's exclusive lock, so no other program is writing to it.
// Another that has it open finds it gone at its own close and makes it anew.
int RemoveCreated(const TextFile& file) {
  const int error = Os::SystemIo::Unlink(file.Name.c_str());
  if (error == 0) (void)Os::SystemIo::SyncFolderOf(file.Name);
  return error;
}

// Makes the file, or opens it when it exists (another program may have made
// it a moment ago); created says which.
Os::SystemIo::Opened MakeOrOpen(const std::string& name, bool& created) {
  Os::SystemIo::Opened opened =
      Storage::Folder::OpenKept(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  created = opened.Error == 0;
  if (opened.Error == EEXIST) opened = Storage::Folder::OpenKept(name, O_RDWR | O_CLOEXEC);
  return opened;
}

// The open file's name was removed by the program that made it, after its
// own text failed: the file is made again (or opened, if another program has
// made it again first), and the text goes there.
Status Reopen(TextFile& file) {
  bool created = false;
  const Os::SystemIo::Opened opened = MakeOrOpen(file.Name, created);
  if (opened.Error != 0) return Storage::Folder::ReachFailure(file.Name, opened.Error);
  Os::SystemIo::Close(file.Handle);
  file.Handle = opened.Handle;
  file.Created = created;
  return Done();
}

// Runs step with the file's exclusive lock held and its status as it is
// then; every program appending to the file waits meanwhile, so two texts
// never land on one place. Every caller closes the handle next, which drops
// its locks with the open file: an unlock that fails leaves nothing held, and
// does not undo a step that is on the disk.
template <typename Step>
Status UnderLock(TextFile& file, Step step) {
  for (;;) {
    if (const int error =
            Os::FileLock::Lock(file.Handle, Os::FileLock::Mode::Exclusive, Os::FileLock::WholeFile);
        error != 0)
      return SystemFailure(file.Name, error);
    struct stat status;
    const int error = Os::SystemIo::Status(file.Handle, status);
    if (error == 0 && status.st_nlink == 0) {
      (void)Os::FileLock::Unlock(file.Handle, Os::FileLock::WholeFile);
      if (Status reopened = Reopen(file); Failed(reopened)) return reopened;
      continue;
    }
    Status outcome = error != 0 ? SystemFailure(file.Name, error) : step(status);
    (void)Os::FileLock::Unlock(file.Handle, Os::FileLock::WholeFile);
    return outcome;
  }
}

Status Closed(TextFile& file, Status outcome) {
  const int handle = file.Handle;
  file.Handle = -1;
  file.Open = false;
  file.Pending.clear();
  if (const int error = Os::SystemIo::Close(handle); error != 0 && !Failed(outcome))
    return SystemFailure(file.Name, error);
  return outcome;
}

// A file this open created goes again when nothing went into it, neither
// from here nor from another program. The earlier outcome is the one told.
Status RemoveIfStillEmpty(TextFile& file, Status outcome) {
  (void)UnderLock(file, [&](const struct stat& status) {
    if (status.st_size == 0) (void)RemoveCreated(file);
    return Done();
  });
  return outcome;
}

// Whether the file open as handle, whose status is status, is the one the
// last close wrote to and ends with its text: nothing appended after it, and
// not cut and written again to the same length since.
int EndsAsWritten(const TextFile& file, int handle, const struct stat& status, bool& same) {
  same = static_cast<std::uint64_t>(status.st_dev) == file.WrittenDevice &&
         static_cast<std::uint64_t>(status.st_ino) == file.WrittenInode &&
         static_cast<std::uint64_t>(status.st_size) == file.WrittenEnd;
  if (!same) return 0;
  std::string text(file.WrittenText.size(), '\0');
  const Os::SystemIo::Transfer read =
      Os::SystemIo::ReadAt(handle, text.data(), text.size(), file.WriteAt);
  if (read.Error != 0) return read.Error;
  same = read.Done == text.size() && text == file.WrittenText;
  return 0;
}

Status NotOpen(const TextFile& file) {
  return Storage::Failure(Storage::Cause::NotOpen, Storage::ShownName(file.Name) + ": not open");
}

}  // namespace

void BindFile(TextFile& file, std::string name) { file.Name = std::move(name); }

bool WritableFileExists(std::string_view name) {
  // The same access the file is used with: an existing file, for reading and
  // writing, never created.
  const std::string path(name);
  struct stat status;
  const Os::SystemIo::Opened opened =
      Storage::Folder::OpenKeptStat(path, O_RDWR | O_CLOEXEC, status);
  if (opened.Error != 0) return false;
  const bool writable = Os::SystemIo::HasWriteBit(status);
  const int closed = Os::SystemIo::Close(opened.Handle);
  return writable && closed == 0;
}

Status AppendFile(TextFile& file) {
  struct stat status;
  const Os::SystemIo::Opened opened =
      Storage::Folder::OpenKeptStat(file.Name, O_RDWR | O_CLOEXEC, status);
  if (opened.Error != 0) return Storage::Folder::ReachFailure(file.Name, opened.Error);
  const int handle = opened.Handle;
  if (!Os::SystemIo::HasWriteBit(status)) {
    Os::SystemIo::Close(handle);
    return SystemFailure(file.Name, EACCES);
  }
  // The cut at the mark waits for the close, where it goes with the write.
  std::uint64_t writeAt = 0;
  if (Status found = FindWritePoint(file.Name, handle, static_cast<std::uint64_t>(status.st_size),
                                    writeAt);
      Failed(found)) {
    Os::SystemIo::Close(handle);
    return found;
  }
  Opened(file, handle, writeAt, false, static_cast<std::uint64_t>(status.st_size));
  return Done();
}

Status RewriteFile(TextFile& file) {
  // A new file is ours whatever mode the umask gives it; an existing one is
  // cut only when it may be written.
  bool created = false;
  const Os::SystemIo::Opened opened = MakeOrOpen(file.Name, created);
  if (opened.Error != 0) return Storage::Folder::ReachFailure(file.Name, opened.Error);
  if (!created) {
    struct stat status;
    int error = Os::SystemIo::Status(opened.Handle, status);
    if (error == 0 && !Os::SystemIo::HasWriteBit(status)) error = EACCES;
    if (error == 0) error = Os::SystemIo::Truncate(opened.Handle, 0);
    if (error != 0) {
      Os::SystemIo::Close(opened.Handle);
      return SystemFailure(file.Name, error);
    }
  }
  Opened(file, opened.Handle, 0, created);
  return Done();
}

Status CreateFile(TextFile& file) {
  const Os::SystemIo::Opened opened =
      Storage::Folder::OpenKept(file.Name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (opened.Error == EEXIST) return AppendFile(file);
  if (opened.Error != 0) return Storage::Folder::ReachFailure(file.Name, opened.Error);
  Opened(file, opened.Handle, 0, true);
  return Done();
}

Status SeeTextEnd(const TextFile& file, TextEndSeen& seen) {
  if (!file.Open) return NotOpen(file);
  struct stat status;
  if (const int error = Os::SystemIo::Status(file.Handle, status); error != 0)
    return SystemFailure(file.Name, error);
  seen.Device = status.st_dev;
  seen.Inode = status.st_ino;
  // Of the same size as at the open: nothing was appended since (appends
  // only grow it), and the write point found then holds.
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size == file.SizeSeen) {
    seen.End = file.WriteAt;
    return Done();
  }
  return FindWritePoint(file.Name, file.Handle, size, seen.End);
}

Status CloseFile(TextFile& file) { return CloseFile(file, {}); }

Status CloseFile(TextFile& file, const BeforeWrite& before) {
  if (!file.Open) return NotOpen(file);
  file.Written = false;
  Status outcome =
      UnderLock(file, [&](const struct stat& status) { return WriteOut(file, status, before); });
  if (Failed(outcome) && file.Created) outcome = RemoveIfStillEmpty(file, std::move(outcome));
  return Closed(file, std::move(outcome));
}

Status DiscardFile(TextFile& file) {
  if (!file.Open) return NotOpen(file);
  file.Written = false;
  Status outcome = file.Created ? RemoveIfStillEmpty(file, Done()) : Done();
  return Closed(file, std::move(outcome));
}

Status TakeBack(TextFile& file) {
  if (!file.Written) return Done();
  file.Written = false;
  const Os::SystemIo::Opened opened = Storage::Folder::OpenKept(file.Name, O_RDWR | O_CLOEXEC);
  if (opened.Error != 0) return Storage::Folder::ReachFailure(file.Name, opened.Error);
  TextFile again = file;
  again.Handle = opened.Handle;
  int error = 0;
  Status locked = UnderLock(again, [&](const struct stat& status) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Another program has appended after the text, or the bytes there are
    // no longer this text: cutting would take theirs, so the text stays.
    bool same = false;
    error = EndsAsWritten(file, again.Handle, status, same);
    if (error != 0 || !same) return Done();
    // Only this text in a file this open created: the file goes again, so
    // no empty file is left behind.
    if (file.Created && file.WriteAt == 0) {
      error = RemoveCreated(file);
      return Done();
    }
    error = Os::SystemIo::ReplaceAt(again.Handle, file.Covered, file.WriteAt, size, true).Error;
    return Done();
  });
  if (const int closed = Os::SystemIo::Close(again.Handle); error == 0) error = closed;
  if (error != 0) return SystemFailure(file.Name, error);
  return locked;
}

}  // namespace Storage::File
