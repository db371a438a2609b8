#include "runtime/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "console/SystemIo.h"
#include "runtime/IoResult.h"
#include "runtime/ResultCodes.h"

namespace Runtime {

namespace {

void FailWith(int error) { SetResult(CodeForErrno(error)); }

// Root may write any file; one with no write permission bit for anyone is
// read-only here whoever runs the program.
bool Writable(const struct stat& status) { return (status.st_mode & 0222) != 0; }

void Opened(TextFile& file, int handle, std::uint64_t writeAt, bool created) {
  file.Created = created;
  file.Handle = handle;
  file.Open = true;
  file.WriteAt = writeAt;
  file.Pending.clear();
  file.Covered.clear();
}

// Puts the collected text in place of whatever follows WriteAt, whole or not
// at all; what it replaced is kept so the write can be taken back.
void WriteOut(TextFile& file) {
  struct stat status;
  if (const int error = SystemIo::Status(file.Handle, status); error != 0) {
    FailWith(error);
    return;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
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
  // A new file's name is only safe on the disk once its folder is flushed.
  // Best effort: the text itself is flushed by now, and a folder that may be
  // written but not read cannot be opened to flush it.
  if (file.Created) (void)SystemIo::SyncFolderOf(file.Name);
}

int RemoveCreated(const TextFile& file) {
  const int error = SystemIo::Unlink(file.Name.c_str());
  if (error == 0) (void)SystemIo::SyncFolderOf(file.Name);
  return error;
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
  if (!Writable(status)) {
    SetResult(Code::AccessDenied);
    SystemIo::Close(handle);
    return;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t tailStart = size - std::min<std::uint64_t>(size, MarkSearchLength);
  char tail[MarkSearchLength];
  const auto tailLength = static_cast<std::size_t>(size - tailStart);
  const SystemIo::Transfer read = SystemIo::ReadAt(handle, tail, tailLength, tailStart);
  if (read.Error != 0 || read.Done < tailLength) {
    // A file that shrank under us reads short: fewer bytes than it has.
    SetResult(read.Error != 0 ? CodeForErrno(read.Error) : Code::DiskRead);
    SystemIo::Close(handle);
    return;
  }
  // The cut at the mark waits for the close, where it goes with the write.
  const char* mark = std::find(tail, tail + tailLength, EndOfFileMark);
  Opened(file, handle, tailStart + static_cast<std::uint64_t>(mark - tail), false);
}

void RewriteFile(TextFile& file) {
  // A new file is ours whatever mode the umask gives it; an existing one is
  // cut only when it may be written.
  SystemIo::Opened opened =
      SystemIo::Open(file.Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool created = opened.Error == 0;
  if (opened.Error == EEXIST) opened = SystemIo::Open(file.Name.c_str(), O_RDWR | O_CLOEXEC);
  if (opened.Error != 0) {
    FailWith(opened.Error);
    return;
  }
  if (!created) {
    struct stat status;
    std::uint16_t code = 0;
    if (const int error = SystemIo::Status(opened.Handle, status); error != 0)
      code = CodeForErrno(error);
    else if (!Writable(status))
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
  WriteOut(file);
  const bool failed = ResultPending();
  const int handle = file.Handle;
  file.Handle = -1;
  file.Open = false;
  file.Pending.clear();
  if (const int error = SystemIo::Close(handle); error != 0 && !failed) FailWith(error);
  // A file this open created goes again when nothing could be written to it.
  if (failed && file.Created) RemoveCreated(file);
}

void TakeBack(TextFile& file) {
  if (!file.Written) return;
  file.Written = false;
  // A file this open created goes again, so no empty file is left behind.
  if (file.Created) {
    if (const int error = RemoveCreated(file); error != 0) FailWith(error);
    return;
  }
  const SystemIo::Opened opened = SystemIo::Open(file.Name.c_str(), O_RDWR | O_CLOEXEC);
  if (opened.Error != 0) {
    FailWith(opened.Error);
    return;
  }
  struct stat status;
  int error = SystemIo::Status(opened.Handle, status);
  if (error == 0) {
    error = SystemIo::ReplaceAt(opened.Handle, file.Covered, file.WriteAt,
                                static_cast<std::uint64_t>(status.st_size), true)
                .Error;
  }
  if (const int closed = SystemIo::Close(opened.Handle); error == 0) error = closed;
  if (error != 0) FailWith(error);
}

}  // namespace Runtime
