#include "storage/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/SystemFailure.h"

namespace Runtime {

using Base::Done;
using Base::Failed;
using Base::Status;
using Base::SystemFailure;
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
    const SystemIo::Transfer read = SystemIo::ReadAt(handle, tail, length, start);
    if (read.Error != 0) return SystemFailure(name, read.Error);
    // A file that shrank under us reads short: fewer bytes than it has.
    if (read.Done < length)
      return Base::Failure(Base::Cause::Damaged, Base::ShownName(name) + ": shrank while read");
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
    const SystemIo::Replaced ended = SystemIo::ReplaceAt(file.Handle, "\r\n", file.WriteAt, size, false, file.Flush);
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
  SystemIo::Replaced replaced =
      SystemIo::ReplaceAt(file.Handle, file.Pending, file.WriteAt, size, true, file.Flush);
  if (replaced.Error != 0) return SystemFailure(file.Name, replaced.Error);
  file.Covered = std::move(replaced.Covered);
  file.Written = true;
  file.WrittenEnd = file.WriteAt + file.Pending.size();
  // A new file's name is only safe on the disk once its folder is flushed.
  // Best effort: the text itself is flushed by now, and a folder that may be
  // written but not read cannot be opened to flush it.
  if (file.Created) (void)SystemIo::SyncFolderOf(file.Name);
  return Done();
}

// Under the file's exclusive lock, so no other program is writing to it.
// Another that has it open finds it gone at its own close and makes it anew.
int RemoveCreated(const TextFile& file) {
  const int error = SystemIo::Unlink(file.Name.c_str());
  if (error == 0) (void)SystemIo::SyncFolderOf(file.Name);
  return error;
}

// Makes the file, or opens it when it exists (another program may have made
// it a moment ago); created says which.
SystemIo::Opened MakeOrOpen(const std::string& name, bool& created) {
  SystemIo::Opened opened = Base::OpenKept(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  created = opened.Error == 0;
  if (opened.Error == EEXIST) opened = Base::OpenKept(name, O_RDWR | O_CLOEXEC);
  return opened;
}

// The open file's name was removed by the program that made it, after its
// own text failed: the file is made again (or opened, if another program has
// made it again first), and the text goes there.
Status Reopen(TextFile& file) {
  bool created = false;
  const SystemIo::Opened opened = MakeOrOpen(file.Name, created);
  if (opened.Error != 0) return Base::ReachFailure(file.Name, opened.Error);
  SystemIo::Close(file.Handle);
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
    if (const int error = FileLock::Lock(file.Handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
        error != 0)
      return SystemFailure(file.Name, error);
    struct stat status;
    const int error = SystemIo::Status(file.Handle, status);
    if (error == 0 && status.st_nlink == 0) {
      (void)FileLock::Unlock(file.Handle, FileLock::WholeFile);
      if (Status reopened = Reopen(file); Failed(reopened)) return reopened;
      continue;
    }
    Status outcome = error != 0 ? SystemFailure(file.Name, error) : step(status);
    (void)FileLock::Unlock(file.Handle, FileLock::WholeFile);
    return outcome;
  }
}

Status Closed(TextFile& file, Status outcome) {
  const int handle = file.Handle;
  file.Handle = -1;
  file.Open = false;
  file.Pending.clear();
  if (const int error = SystemIo::Close(handle); error != 0 && !Failed(outcome))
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

Status NotOpen(const TextFile& file) {
  return Base::Failure(Base::Cause::NotOpen, Base::ShownName(file.Name) + ": not open");
}

}  // namespace

std::uint64_t TextEnd(std::string_view tail, std::uint64_t size) {
  std::size_t marks = 0;
  while (marks < tail.size() && tail[tail.size() - 1 - marks] == EndOfFileMark) ++marks;
  return size - marks;
}

void BindFile(TextFile& file, std::string name) { file.Name = std::move(name); }

bool WritableFileExists(std::string_view name) {
  // The same access the file is used with: an existing file, for reading and
  // writing, never created.
  const std::string path(name);
  struct stat status;
  const SystemIo::Opened opened = Base::OpenKeptStat(path, O_RDWR | O_CLOEXEC, status);
  if (opened.Error != 0) return false;
  const bool writable = SystemIo::HasWriteBit(status);
  const int closed = SystemIo::Close(opened.Handle);
  return writable && closed == 0;
}

Status AppendFile(TextFile& file) {
  struct stat status;
  const SystemIo::Opened opened = Base::OpenKeptStat(file.Name, O_RDWR | O_CLOEXEC, status);
  if (opened.Error != 0) return Base::ReachFailure(file.Name, opened.Error);
  const int handle = opened.Handle;
  if (!SystemIo::HasWriteBit(status)) {
    SystemIo::Close(handle);
    return SystemFailure(file.Name, EACCES);
  }
  // The cut at the mark waits for the close, where it goes with the write.
  std::uint64_t writeAt = 0;
  if (Status found = FindWritePoint(file.Name, handle, static_cast<std::uint64_t>(status.st_size),
                                    writeAt);
      Failed(found)) {
    SystemIo::Close(handle);
    return found;
  }
  Opened(file, handle, writeAt, false, static_cast<std::uint64_t>(status.st_size));
  return Done();
}

Status RewriteFile(TextFile& file) {
  // A new file is ours whatever mode the umask gives it; an existing one is
  // cut only when it may be written.
  bool created = false;
  const SystemIo::Opened opened = MakeOrOpen(file.Name, created);
  if (opened.Error != 0) return Base::ReachFailure(file.Name, opened.Error);
  if (!created) {
    struct stat status;
    int error = SystemIo::Status(opened.Handle, status);
    if (error == 0 && !SystemIo::HasWriteBit(status)) error = EACCES;
    if (error == 0) error = SystemIo::Truncate(opened.Handle, 0);
    if (error != 0) {
      SystemIo::Close(opened.Handle);
      return SystemFailure(file.Name, error);
    }
  }
  Opened(file, opened.Handle, 0, created);
  return Done();
}

Status CreateFile(TextFile& file) {
  const SystemIo::Opened opened =
      Base::OpenKept(file.Name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (opened.Error == EEXIST) return AppendFile(file);
  if (opened.Error != 0) return Base::ReachFailure(file.Name, opened.Error);
  Opened(file, opened.Handle, 0, true);
  return Done();
}

Status SeeTextEnd(const TextFile& file, TextEndSeen& seen) {
  if (!file.Open) return NotOpen(file);
  struct stat status;
  if (const int error = SystemIo::Status(file.Handle, status); error != 0)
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
  const SystemIo::Opened opened = Base::OpenKept(file.Name, O_RDWR | O_CLOEXEC);
  if (opened.Error != 0) return Base::ReachFailure(file.Name, opened.Error);
  TextFile again = file;
  again.Handle = opened.Handle;
  int error = 0;
  Status locked = UnderLock(again, [&](const struct stat& status) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Another program has appended after the text: cutting it would take
    // theirs too, so the text stays.
    if (size != file.WrittenEnd) return Done();
    // Only this text in a file this open created: the file goes again, so
    // no empty file is left behind.
    if (file.Created && file.WriteAt == 0) {
      error = RemoveCreated(file);
      return Done();
    }
    error = SystemIo::ReplaceAt(again.Handle, file.Covered, file.WriteAt, size, true).Error;
    return Done();
  });
  if (const int closed = SystemIo::Close(again.Handle); error == 0) error = closed;
  if (error != 0) return SystemFailure(file.Name, error);
  return locked;
}

}  // namespace Runtime
