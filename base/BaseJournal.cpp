#include "base/BaseJournal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/PlaneRecord.h"
#include "console/FileLock.h"

namespace Base {

namespace {

// The journal: the magic, the old size (8 bytes, little-endian), the length
// of the old trailing piece and its bytes, and a check of all that (8 bytes).
constexpr char Magic[8] = {'O', 'R', 'V', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t FixedLength = sizeof Magic + 8 + 1 + 8;
constexpr std::size_t LongestJournal = FixedLength + RecordSize - 1;

std::uint64_t Check(std::string_view bytes) {
  // FNV-1a: enough to tell a whole journal from a torn one.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

void Put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t Get64(const char* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(at[i]);
  return value;
}

int WriteAll(int handle, const char* bytes, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t put = pwrite(handle, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

// Up to length bytes at offset; -1 with errno set on failure.
ssize_t ReadUpTo(int handle, char* into, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(handle, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// A name made, or removed, in a folder is on the disk only once the folder is
// flushed too.
int SyncFolder(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return errno;
  const int error = fsync(handle) == 0 ? 0 : errno;
  close(handle);
  return error;
}

struct JournalContent {
  bool Whole = false;
  std::uint64_t Size = 0;
  std::string Piece;
};

JournalContent Parse(std::string_view bytes) {
  JournalContent content;
  if (bytes.size() < FixedLength || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
    return content;
  const std::uint64_t size = Get64(bytes.data() + sizeof Magic);
  const std::size_t pieceLength = static_cast<std::uint8_t>(bytes[sizeof Magic + 8]);
  if (pieceLength != size % RecordSize || bytes.size() != FixedLength + pieceLength) return content;
  const std::size_t checked = bytes.size() - 8;
  if (Get64(bytes.data() + checked) != Check(bytes.substr(0, checked))) return content;
  content.Whole = true;
  content.Size = size;
  content.Piece = std::string(bytes.substr(sizeof Magic + 9, pieceLength));
  return content;
}

int Remove(const std::string& journal) {
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) return errno;
  return SyncFolder(journal);
}

// Made whole under this name, then renamed: under the journal's own name a
// journal is always whole and already locked by its append.
std::string FreshName(const std::string& base) { return JournalName(base) + ".new"; }

}  // namespace

std::string JournalName(const std::string& base) { return base + std::string(JournalSuffix); }

int ReadPiece(int handle, std::uint64_t size, std::string& piece) {
  const std::uint64_t whole = size - size % RecordSize;
  piece.assign(static_cast<std::size_t>(size - whole), '\0');
  const ssize_t got = ReadUpTo(handle, piece.data(), piece.size(), whole);
  if (got < 0) return errno;
  if (static_cast<std::size_t>(got) != piece.size()) return EIO;  // shrank under us
  return 0;
}

int BeginAppend(const std::string& base, std::uint64_t size, const std::string& piece,
                int& handle) {
  handle = -1;
  std::string journal(Magic, sizeof Magic);
  Put64(journal, size);
  journal += static_cast<char>(piece.size());
  journal += piece;
  Put64(journal, Check(journal));

  const std::string fresh = FreshName(base);
  const std::string name = JournalName(base);
  const int out = open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return errno;
  int error = flock(out, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  if (error == 0) error = WriteAll(out, journal.data(), journal.size(), 0);
  if (error == 0 && fsync(out) != 0) error = errno;
  if (error == 0 && rename(fresh.c_str(), name.c_str()) != 0) error = errno;
  if (error == 0) error = SyncFolder(name);
  if (error != 0) {
    // Nothing is appended yet, so no journal is needed.
    (void)unlink(fresh.c_str());
    (void)unlink(name.c_str());
    close(out);
    return error;
  }
  handle = out;
  return 0;
}

int EndAppend(const std::string& base, int handle) {
  // Removed while still locked: unlocked, it would pass for one cut short.
  const int error = Remove(JournalName(base));
  if (handle >= 0) close(handle);
  return error;
}

int RestoreBase(int handle, std::uint64_t size, const std::string& piece) {
  const std::uint64_t whole = size - piece.size();
  if (ftruncate(handle, static_cast<off_t>(whole)) != 0) return errno;
  if (const int error = WriteAll(handle, piece.data(), piece.size(), whole); error != 0)
    return error;
  return fsync(handle) == 0 ? 0 : errno;
}

Rollback RollBackAppend(const std::string& base) {
  Rollback rollback;
  const std::string name = JournalName(base);
  const int in = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno != ENOENT) rollback.Error = errno;
    return rollback;
  }
  rollback.Found = true;
  // The lock is the append's while it runs, and goes with its process: one
  // that cannot be had belongs to an append under way, not one cut short.
  // Held until the journal is gone, so two rollbacks never overlap.
  if (flock(in, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      rollback.Busy = true;
    else
      rollback.Error = errno;
    close(in);
    return rollback;
  }
  // Removed between our open and our lock: by an append that completed.
  struct stat journal {};
  if (fstat(in, &journal) != 0 || journal.st_nlink == 0) {
    rollback.Found = false;
    close(in);
    return rollback;
  }
  char bytes[LongestJournal + 1];
  const ssize_t got = ReadUpTo(in, bytes, sizeof bytes, 0);
  if (got < 0) {
    rollback.Error = errno;
    close(in);
    return rollback;
  }
  // The journal is written and flushed before the first byte is appended, so
  // one that is not whole (empty, torn by a crash while it was written) means
  // the append never began: the base is as it was, and only the journal goes.
  const JournalContent content = Parse({bytes, static_cast<std::size_t>(got)});
  if (content.Whole) {
    const int handle = open(base.c_str(), O_RDWR | O_CLOEXEC);
    if (handle < 0 && errno != ENOENT) {
      rollback.Error = errno;
      close(in);
      return rollback;
    }
    // No base: it was removed since, and the journal has nothing to act on.
    if (handle >= 0) {
      // The cut waits for every program adding, and goes nowhere a reader is
      // reading: the whole base is held while it is put back.
      int error = FileLock::Lock(handle, FileLock::Mode::Exclusive, FileLock::ToDataEnd(0));
      // Replaced meanwhile by the journal of a newer append: not ours to apply.
      if (error == 0 && (fstat(in, &journal) != 0 || journal.st_nlink == 0)) {
        close(handle);
        close(in);
        rollback.Found = false;
        return rollback;
      }
      struct stat status {};
      if (error == 0 && fstat(handle, &status) != 0) error = errno;
      if (error == 0 && (status.st_mode & 0222) == 0) error = EACCES;
      const auto size = static_cast<std::uint64_t>(status.st_size);
      // Shorter than the old whole records: cut by someone else since; never
      // lengthened. Otherwise put back, also after a rollback cut short.
      if (error == 0 && size >= content.Size - content.Piece.size()) {
        error = RestoreBase(handle, content.Size, content.Piece);
        rollback.Cut = size != content.Size;
        rollback.Size = content.Size;
      }
      close(handle);
      if (error != 0) {
        rollback.Error = error;
        rollback.Cut = false;
        close(in);
        return rollback;
      }
    }
  }
  rollback.Error = Remove(name);
  close(in);
  return rollback;
}

}  // namespace Base
