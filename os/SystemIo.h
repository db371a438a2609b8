#pragma once
// Every system call that moves bytes to or from a file or the terminal, with
// one meaning for each outcome, so no caller writes its own retry loop.
//
// Outcomes:
// - Error is 0 or an errno; nothing else is ever reported.
// - EINTR is retried by every call but Close (see there); it never comes
//   back from them.
// - A read that stops before the length asked with Error 0 reached the end of
//   the file; Done says how far it got.
// - A write is whole or failed: Error is 0 exactly when Done equals the
//   length. A write call that transfers 0 bytes of a non-empty request gets
//   ENOSPC: the device took nothing, which is what a full disk does.
//
// In a build with ORVELLAN_FAULTS every call passes a fault seam first (see
// SystemIoFaults.h); without it there is nothing between the caller and the
// system call.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace SystemIo {

// The fault seam counts file calls and terminal calls apart, so a test can
// fail the calls on files without touching the screen.
enum class Channel : std::uint8_t { File, Terminal };

struct Transfer {
  std::size_t Done = 0;
  int Error = 0;
};

struct Opened {
  int Handle = -1;
  int Error = 0;
};

Opened Open(const char* path, int flags, unsigned mode = 0, Channel channel = Channel::File);
// Creates a new file of a unique name for reading and writing: pattern ends
// in XXXXXX, which becomes the name made. Counted as an open.
Opened OpenTemporary(std::string& pattern);
// Open, then the file's status; on a failure of either nothing stays open.
Opened OpenStat(const char* path, int flags, struct stat& status, unsigned mode = 0);

// One read call: whatever is there, up to length; Done 0 with Error 0 is the end.
Transfer ReadSome(int handle, void* into, std::size_t length, Channel channel = Channel::File);
// The same at an offset, leaving the file position alone.
Transfer ReadAt(int handle, void* into, std::size_t length, std::uint64_t offset);

Transfer WriteAll(int handle, std::string_view bytes, Channel channel = Channel::File);
Transfer WriteAt(int handle, std::string_view bytes, std::uint64_t offset);

// 0 or an errno.
int Status(int handle, struct stat& status);
// Root may write any file; one with no write permission bit for anyone is
// read-only to every program here, whoever runs it.
inline bool HasWriteBit(const struct stat& status) { return (status.st_mode & 0222) != 0; }
int Sync(int handle);      // fsync: data and metadata on the disk
int Truncate(int handle, std::uint64_t size);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
// Never retried: Linux has released the descriptor whatever close returns, so
// a retry could close a descriptor another open has just been given. EINTR
// counts as success for the same reason; what had to reach the disk was
// flushed before, by Sync.
int Close(int handle, Channel channel = Channel::File);

// One byte-range lock call (fcntl with F_OFD_SETLK, or F_OFD_SETLKW when
// wait): 0 or an errno. The waiting form alone hands EINTR back, so that a
// waiter can look at why it was woken before it waits again.
int SetLock(int handle, struct flock& lock, bool wait);

// Flushes the folder that holds path, so that a name created, renamed or
// removed there survives a power cut. 0 or an errno.
int SyncFolderOf(std::string_view path);

// Puts bytes at offset in a file of size bytes and flushes them: afterwards
// the file holds either the new bytes or, after any failure, exactly what it
// held before. The bytes the write will cover are read first; a write or a
// flush that fails puts them and the old size back and flushes again, and
// rewriting bytes the file already holds needs no new space. With cutAfter
// the file ends right after the new bytes (what followed them is dropped);
// otherwise it keeps what lies beyond them.
struct Replaced {
  int Error = 0;         // of the first failure; 0 when the new bytes are on the disk
  std::size_t Written = 0;  // of the new bytes, before any putting back
  bool PutBack = true;   // false when putting the old bytes back failed too
  std::string Covered;   // the old bytes, so a caller can take the change back later
};
Replaced ReplaceAt(int handle, std::string_view bytes, std::uint64_t offset, std::uint64_t size,
                   bool cutAfter = false);

}  // namespace SystemIo
