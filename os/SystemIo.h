#pragma once
// Every system call that moves bytes to or from a file or the terminal, with
// one meaning for each outcome, so no caller writes its own retry loop.
//
// Outcomes:
// - Error is 0 or an errno; nothing else is ever reported.
// - EINTR is retried by every call but Close and the waiting ones (SetLock
//   and LockWholeFile when they wait, and Poll; see there); it never comes
//   back from the others.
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
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Os::SystemIo {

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
// Open, then the file's status; on a failure of either nothing stays open.
Opened OpenStat(const char* path, int flags, struct stat& status, unsigned mode = 0);
// Opens an existing file for reading and writing (O_RDWR added to flags) and
// takes its status; one with no write bit for anyone is refused with EACCES
// (see HasWriteBit) and nothing stays open.
Opened OpenWritable(const char* path, int flags, struct stat& status);

// One read call: whatever is there, up to length; Done 0 with Error 0 is the end.
Transfer ReadSome(int handle, void* into, std::size_t length, Channel channel = Channel::File);
// The same at an offset, leaving the file position alone.
Transfer ReadAt(int handle, void* into, std::size_t length, std::uint64_t offset);

Transfer WriteAll(int handle, std::string_view bytes, Channel channel = Channel::File);
Transfer WriteAt(int handle, std::string_view bytes, std::uint64_t offset);

// 0 or an errno.
int Status(int handle, struct stat& status);
// The same without the times (statx asking for none of them): a file system
// that stamps a write with a finer time once its times were looked at then
// stamps the next write coarsely, and a flush after it has no inode to write.
// The times in status are left 0.
int StatusWithoutTimes(int handle, struct stat& status);
// The status of a named file (stat), and of a symbolic link itself (lstat).
int StatPath(const char* path, struct stat& status);
int LinkStatus(const char* path, struct stat& status);
// Root may write any file; one with no write permission bit for anyone is
// read-only to every program here, whoever runs it.
inline bool HasWriteBit(const struct stat& status) { return (status.st_mode & 0222) != 0; }
int Sync(int handle);      // fsync: data and metadata on the disk
// fdatasync: the data and what reading it back needs (the size), not the
// times: a rewrite in place or an append costs one flush of the data. Counted
// as fsync by the fault seam.
int SyncData(int handle);
int Truncate(int handle, std::uint64_t size);
int Rename(const char* from, const char* to);
int Unlink(const char* path);
// Clears O_NONBLOCK, for a file opened without blocking so that a FIFO could
// not hang the open.
int SetBlocking(int handle);
int ChangeMode(int handle, unsigned mode);  // fchmod
// Never retried: Linux has released the descriptor whatever close returns, so
// a retry could close a descriptor another open has just been given. EINTR
// counts as success for the same reason; what had to reach the disk was
// flushed before, by Sync.
int Close(int handle, Channel channel = Channel::File);

// One byte-range lock call (fcntl with F_OFD_SETLK, or F_OFD_SETLKW when
// wait): 0 or an errno. The waiting form alone hands EINTR back, so that a
// waiter can look at why it was woken before it waits again.
int SetLock(int handle, struct flock& lock, bool wait);
// A lock on the whole file (flock), shared or exclusive; without wait a lock
// held elsewhere gives EWOULDBLOCK. The waiting form hands EINTR back as
// SetLock does.
int LockWholeFile(int handle, bool exclusive, bool wait);

// The terminal. These count as terminal calls in the fault seam.
int GetTerminalMode(int handle, termios& mode);
// when: TCSANOW, or TCSADRAIN to let queued output go first.
int SetTerminalMode(int handle, const termios& mode, int when = TCSANOW);
int DiscardTerminalInput(int handle);  // tcflush of what was typed, unread
int WindowSize(int handle, winsize& size);
// Waits up to timeoutMs (-1: no limit) for the events asked of each entry;
// revents says what came, all 0 when the time ran out. A signal hands EINTR
// back, revents all 0, since a signal is often what the waiter waits for.
int Poll(pollfd* entries, nfds_t count, int timeoutMs);

// The folder that holds path, by name alone: "." for a bare name.
std::string FolderOf(std::string_view path);
// Flushes the folder that holds path, so that a name created, renamed or
// removed there survives a power cut. 0 or an errno.
int SyncFolderOf(std::string_view path);

// A file replaced whole, never seen half written under its name: the new
// content goes into a temporary beside the target (created new, never through
// a link), is flushed, renamed over the target, and the folder is flushed.
// After any failure the temporary is gone and the target as it was, but for
// a failed flush of the folder after the rename: the target is then new.
//
// In two steps for a writer that streams: BeginBeside, write to Handle as it
// likes, then CommitBeside, or AbandonBeside on a failure of its own.
struct Beside {
  std::string Target;
  std::string Temporary;  // empty once renamed or removed
  int Handle = -1;
  int Error = 0;
};
// The temporary is created with mode (less the umask), open for reading and
// writing.
Beside BeginBeside(const std::string& target, unsigned mode);
// Flushes, closes (unless keepOpen: a caller whose lock lives on the handle
// keeps it and closes it itself), renames, flushes the folder. 0 or an errno;
// on a failure the handle is closed, keepOpen or not.
int CommitBeside(Beside& beside, bool keepOpen = false);
// Closes and removes the temporary; nothing happens to the target.
void AbandonBeside(Beside& beside);
// Both steps for content at hand.
int ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode);

// Puts bytes at offset in a file of size bytes and flushes them: afterwards
// the file holds either the new bytes or, after any failure, exactly what it
// held before. The bytes the write will cover are read first; a write or a
// flush that fails puts them and the old size back and flushes again, and
// rewriting bytes the file already holds needs no new space. With cutAfter
// the file ends right after the new bytes (what followed them is dropped);
// otherwise it keeps what lies beyond them. Without flush the bytes are
// written, not flushed: a failed write still puts the old bytes back, and
// the caller answers for the flush (a journal that redoes the write).
struct Replaced {
  int Error = 0;         // of the first failure; 0 when the new bytes are on the disk
  std::size_t Written = 0;  // of the new bytes, before any putting back
  bool PutBack = true;   // false when putting the old bytes back failed too
  std::string Covered;   // the old bytes, so a caller can take the change back later
};
Replaced ReplaceAt(int handle, std::string_view bytes, std::uint64_t offset, std::uint64_t size,
                   bool cutAfter = false, bool flush = true);

}  // namespace Os::SystemIo
