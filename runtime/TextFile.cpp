#include "runtime/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/FileLock.h"
#include "runtime/IoResult.h"
#include "runtime/ResultCodes.h"

namespace Runtime {

namespace {

void FailWithErrno() { SetResult(CodeForErrno(errno)); }

// Root may write any file; one with no write permission bit for anyone is
// read-only here whoever runs the program.
bool Writable(const struct stat& status) { return (status.st_mode & 0222) != 0; }

void Opened(TextFile& file, int handle, std::uint64_t writeAt, bool created) {
  file.Created = created;
  file.Handle = handle;
  file.Open = true;
  file.WriteAt = writeAt;
  file.Pending.clear();
}

// Reads exactly length bytes at offset; false (with the result set) otherwise.
bool ReadAt(int handle, std::uint64_t offset, char* into, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(handle, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      FailWithErrno();
      return false;
    }
    if (got == 0) {
      SetResult(Code::DiskRead);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Writes all of text at offset; false when the write stops short, with 101
// for a write that ran out of room and the host's reason otherwise.
bool WriteAllAt(int handle, std::uint64_t offset, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::pwrite(handle, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      FailWithErrno();
      return false;
    }
    if (put == 0) {
      SetResult(Code::DiskWrite);
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// A new file's name is only safe on the disk once its folder is flushed.
// Best effort: the text itself is written and flushed by now, and a folder
// that may be written but not read cannot be opened to flush it.
void SyncFolder(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return;
  (void)::fsync(handle);
  ::close(handle);
}

// Where writing continues in a file of this size: at the first end-of-file
// mark in its last bytes, or at its end; false when the tail cannot be read.
bool FindWritePoint(int handle, std::uint64_t size, std::uint64_t& writeAt) {
  const std::uint64_t tailStart = size - std::min(size, MarkSearchLength);
  char tail[MarkSearchLength];
  const auto tailLength = static_cast<std::size_t>(size - tailStart);
  if (!ReadAt(handle, tailStart, tail, tailLength)) return false;
  const char* mark = std::find(tail, tail + tailLength, EndOfFileMark);
  writeAt = tailStart + static_cast<std::uint64_t>(mark - tail);
  return true;
}

// Puts the collected text in place of whatever follows the write point. When
// the write stops short the file gets back the size and the bytes it had.
void WriteOut(TextFile& file) {
  struct stat status;
  if (::fstat(file.Handle, &status) != 0) {
    FailWithErrno();
    return;
  }
  auto size = static_cast<std::uint64_t>(status.st_size);
  // Another program may have appended since the open: the write point is
  // looked for again now, and the text goes there.
  if (!FindWritePoint(file.Handle, size, file.WriteAt)) return;
  if (file.Pending.empty() && size <= file.WriteAt) return;

  // The bytes the text will cover: an end-of-file mark and what follows it.
  std::string covered(size > file.WriteAt ? size - file.WriteAt : 0, '\0');
  if (!ReadAt(file.Handle, file.WriteAt, covered.data(), covered.size())) return;

  if (!WriteAllAt(file.Handle, file.WriteAt, file.Pending)) {
    const std::uint16_t code = IoResult();
    // Rewriting bytes the file already holds needs no new space.
    WriteAllAt(file.Handle, file.WriteAt, covered);
    (void)::ftruncate(file.Handle, static_cast<off_t>(size));
    SetResult(code);
    return;
  }
  // The cut is needed only where the text covered less than a mark and what
  // followed it.
  const std::uint64_t end = file.WriteAt + file.Pending.size();
  if ((size > end && ::ftruncate(file.Handle, static_cast<off_t>(end)) != 0) ||
      ::fsync(file.Handle) != 0) {
    FailWithErrno();
    return;
  }
  if (file.Created) SyncFolder(file.Name);
}

}  // namespace

void BindFile(TextFile& file, std::string name) { file.Name = std::move(name); }

void AppendFile(TextFile& file) {
  const int handle = ::open(file.Name.c_str(), O_RDWR | O_CLOEXEC);
  if (handle < 0) {
    FailWithErrno();
    return;
  }
  struct stat status;
  if (::fstat(handle, &status) != 0) {
    FailWithErrno();
    ::close(handle);
    return;
  }
  if (!Writable(status)) {
    SetResult(Code::AccessDenied);
    ::close(handle);
    return;
  }
  // The cut at the mark waits for the close, where it goes with the write.
  std::uint64_t writeAt = 0;
  if (!FindWritePoint(handle, static_cast<std::uint64_t>(status.st_size), writeAt)) {
    ::close(handle);
    return;
  }
  Opened(file, handle, writeAt, false);
}

void RewriteFile(TextFile& file) {
  // A new file is ours whatever mode the umask gives it; an existing one is
  // cut only when it may be written.
  int handle = ::open(file.Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const bool created = handle >= 0;
  if (!created && errno == EEXIST) handle = ::open(file.Name.c_str(), O_RDWR | O_CLOEXEC);
  if (handle < 0) {
    FailWithErrno();
    return;
  }
  if (!created) {
    struct stat status;
    std::uint16_t code = 0;
    if (::fstat(handle, &status) != 0)
      code = CodeForErrno(errno);
    else if (!Writable(status))
      code = Code::AccessDenied;
    else if (::ftruncate(handle, 0) != 0)
      code = CodeForErrno(errno);
    if (code != 0) {
      SetResult(code);
      ::close(handle);
      return;
    }
  }
  Opened(file, handle, 0, created);
}

void CreateFile(TextFile& file) {
  // Never cut: a file that is there now was made by another program on the
  // same folder since its absence was seen, and may hold its text already.
  const int handle = ::open(file.Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (handle < 0 && errno == EEXIST) {
    AppendFile(file);
    return;
  }
  if (handle < 0) {
    FailWithErrno();
    return;
  }
  Opened(file, handle, 0, true);
}

void CloseFile(TextFile& file) {
  if (!file.Open) {
    SetResult(Code::FileNotOpen);
    return;
  }
  // Every program appending to the file waits while this one writes, so two
  // texts never land on one place.
  if (const int error = FileLock::Lock(file.Handle, FileLock::Mode::Exclusive, FileLock::WholeFile);
      error != 0) {
    SetResult(CodeForErrno(error));
  } else {
    WriteOut(file);
    (void)FileLock::Unlock(file.Handle, FileLock::WholeFile);
  }
  DiscardFile(file);
}

void DiscardFile(TextFile& file) {
  if (!file.Open) {
    SetResult(Code::FileNotOpen);
    return;
  }
  const int handle = file.Handle;
  file.Handle = -1;
  file.Open = false;
  file.Pending.clear();
  if (::close(handle) != 0) FailWithErrno();
}

}  // namespace Runtime
