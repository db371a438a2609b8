#include "storage/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "os/FileLock.h"
#include "os/SystemIo.h"
#include "storage/IoResult.h"
#include "os/ResultCodes.h"

namespace Runtime {

namespace {

void FailWith(int error) { SetResult(CodeForErrno(error)); }

void Opened(TextFile& file, int handle, std::uint64_t writeAt, bool created) {
  file.Created = created;
  file.Handle = handle;
  file.Open = true;
  file.WriteAt = writeAt;
  file.Pending.clear();
  file.Covered.clear();
}

// Where writing continues in a file of this size: at the first end-of-file
// mark in its last bytes, or at its end. False, with the result set, when
// the tail cannot be read.
bool FindWritePoint(int handle, std::uint64_t size, std::uint64_t& writeAt) {
  const std::uint64_t tailStart = size - std::min<std::uint64_t>(size, MarkSearchLength);
  char tail[MarkSearchLength];
  const auto tailLength = static_cast<std::size_t>(size - tailStart);
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, tail, tailLength, tailStart);
  if (read.Error != 0 || read.Done < tailLength) {
    // A file that shrank under us reads short: fewer bytes than it has.
    SetResult(read.Error != 0 ? CodeForErrno(read.Error) : Code::DiskRead);
    return false;
  }
  const char* mark = std::find(tail, tail + tailLength, EndOfFileMark);
  writeAt = tailStart + static_cast<std::uint64_t>(mark - tail);
  return true;
}

// Puts the collected text in place of whatever follows the write point,
// whole or not at all; what it replaced is kept so the write can be taken
// back. Under the file's exclusive lock: another program may have appended
// since the open, so the write point is looked for again now.
void WriteOut(TextFile& file, const struct stat& status) {
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (!FindWritePoint(file.Handle, size, file.WriteAt)) return;
  if (file.Pending.empty() && size <= file.WriteAt) return;
  // The text covers an end-of-file mark and what follows it; those bytes
  // come back if the write fails, and are kept for TakeBack.
  SystemIo::Replaced replaced =
      SystemIo::ReplaceAt(file.Handle, file.Pending, file.WriteAt, size, true);
  if (replaced.Error != 0) {
    FailWith(replaced.Error);
    return;
  }
  file.Covered = std::move(replaced.Covered);
  file.Written = true;
  file.WrittenEnd = file.WriteAt + file.Pending.size();
  // A new file's name is only safe on the disk once its folder is flushed.
  // Best effort: the text itself is flushed by now, and a folder that may be
  // written but not read cannot be opened to flush it.
  if (file.Created) (void)SystemIo::SyncFolderOf(file.Name);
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
  SystemIo::Opened opened =
      SystemIo::Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  created = opened.Error == 0;
  if (opened.Error == EEXIST) opened = SystemIo::Open(name.c_str(), O_RDWR | O_CLOEXEC);
  return opened;
}

// The open file's name was removed by the program that made it, after its
// own text failed: the file is made again (or opened, if another program has
// made it again first), and the text goes there.
bool Reopen(TextFile& file) {
  bool created = false;
  const SystemIo::Opened opened = MakeOrOpen(file.Name, created);
  if (opened.Error != 0) {
    FailWith(opened.Error);
    return false;
  }
  SystemIo::Close(file.Handle);
  file.Handle = opened.Handle;
  file.Created = created;
  return true;
}

// Runs step with the file's exclusive lock held and its status as it is
// then; every program appending to the file waits meanwhile, so two texts
// never land on one place. Every caller closes the handle next, which drops
// its locks with the open file: an unlock that fails leaves nothing held, and
// does not undo a step that is on the disk.
template <typename Step>
void UnderLock(TextFile& file, Step step) {
  for (;;) {
    if (const int error = FileLock::Lock(file.Handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
        error != 0) {
      FailWith(error);
      return;
    }
    struct stat status;
    const int error = SystemIo::Status(file.Handle, status);
    if (error == 0 && status.st_nlink == 0) {
      (void)FileLock::Unlock(file.Handle, FileLock::WholeFile);
      if (!Reopen(file)) return;
      continue;
    }
    if (error != 0)
      FailWith(error);
    else
      step(status);
    (void)FileLock::Unlock(file.Handle, FileLock::WholeFile);
    return;
  }
}

void Closed(TextFile& file, bool failed) {
  const int handle = file.Handle;
  file.Handle = -1;
  file.Open = false;
  file.Pending.clear();
  if (const int error = SystemIo::Close(handle); error != 0 && !failed) FailWith(error);
}

// A file this open created goes again when nothing went into it, neither
// from here nor from another program.
void RemoveIfStillEmpty(TextFile& file) {
  const bool failed = ResultPending();
  const std::uint16_t code = failed ? IoResult() : 0;
  UnderLock(file, [&](const struct stat& status) {
    if (status.st_size == 0) (void)RemoveCreated(file);
  });
  if (failed) SetResult(code);
}

}  // namespace

void BindFile(TextFile& file, std::string name) { file.Name = std::move(name); }

void AppendFile(TextFile& file) {
  struct stat status;
  const SystemIo::Opened opened = SystemIo::OpenStat(file.Name.c_str(), O_RDWR | O_CLOEXEC, status);
  if (opened.Error != 0) {
    FailWith(opened.Error);
    return;
  }
  const int handle = opened.Handle;
  if (!SystemIo::HasWriteBit(status)) {
    SetResult(Code::AccessDenied);
    SystemIo::Close(handle);
    return;
  }
  // The cut at the mark waits for the close, where it goes with the write.
  std::uint64_t writeAt = 0;
  if (!FindWritePoint(handle, static_cast<std::uint64_t>(status.st_size), writeAt)) {
    SystemIo::Close(handle);
    return;
  }
  Opened(file, handle, writeAt, false);
}

void RewriteFile(TextFile& file) {
  // A new file is ours whatever mode the umask gives it; an existing one is
  // cut only when it may be written.
  bool created = false;
  const SystemIo::Opened opened = MakeOrOpen(file.Name, created);
  if (opened.Error != 0) {
    FailWith(opened.Error);
    return;
  }
  if (!created) {
    struct stat status;
    std::uint16_t code = 0;
    if (const int error = SystemIo::Status(opened.Handle, status); error != 0)
      code = CodeForErrno(error);
    else if (!SystemIo::HasWriteBit(status))
      code = Code::AccessDenied;
    else if (const int cut = SystemIo::Truncate(opened.Handle, 0); cut != 0)
      code = CodeForErrno(cut);
    if (code != 0) {
      SetResult(code);
      SystemIo::Close(opened.Handle);
      return;
    }
  }
  Opened(file, opened.Handle, 0, created);
}

void CreateFile(TextFile& file) {
  const SystemIo::Opened opened =
      SystemIo::Open(file.Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (opened.Error == EEXIST) {
    AppendFile(file);
    return;
  }
  if (opened.Error != 0) {
    FailWith(opened.Error);
    return;
  }
  Opened(file, opened.Handle, 0, true);
}

void CloseFile(TextFile& file) {
  if (!file.Open) {
    SetResult(Code::FileNotOpen);
    return;
  }
  file.Written = false;
  UnderLock(file, [&](const struct stat& status) { WriteOut(file, status); });
  const bool failed = ResultPending();
  if (failed && file.Created) RemoveIfStillEmpty(file);
  Closed(file, failed);
}

void DiscardFile(TextFile& file) {
  if (!file.Open) {
    SetResult(Code::FileNotOpen);
    return;
  }
  file.Written = false;
  if (file.Created) RemoveIfStillEmpty(file);
  Closed(file, ResultPending());
}

void TakeBack(TextFile& file) {
  if (!file.Written) return;
  file.Written = false;
  SystemIo::Opened opened = SystemIo::Open(file.Name.c_str(), O_RDWR | O_CLOEXEC);
  if (opened.Error != 0) {
    FailWith(opened.Error);
    return;
  }
  TextFile again = file;
  again.Handle = opened.Handle;
  int error = 0;
  UnderLock(again, [&](const struct stat& status) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Another program has appended after the text: cutting it would take
    // theirs too, so the text stays.
    if (size != file.WrittenEnd) return;
    // Only this text in a file this open created: the file goes again, so
    // no empty file is left behind.
    if (file.Created && file.WriteAt == 0) {
      error = RemoveCreated(file);
      return;
    }
    error = SystemIo::ReplaceAt(again.Handle, file.Covered, file.WriteAt, size, true).Error;
  });
  if (const int closed = SystemIo::Close(again.Handle); error == 0) error = closed;
  if (error != 0) FailWith(error);
}

}  // namespace Runtime
