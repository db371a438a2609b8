/*
 * Turns Linux file, lock, poll and terminal calls into results that carry 0 or an errno, and
 * builds crash-safe file replacement on top of them. Transfers run through Move, inside loops that
 * carry on after short counts or interruptions. Calls that give 0 or -1 run through Retried, or
 * through Waited where the caller has to see EINTR. These helpers ask Fault before they reach the
 * system, so a test can fail a call without making it. CommitBeside, SyncFolderOf and ReplaceAt
 * use the same wrappers, and their safety rests on order: contents are flushed before a rename,
 * the folder after it.
 */
#include "os/SystemIo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/SystemIoFaults.h"

namespace Os::SystemIo {

namespace {

using Faults::Kind;
constexpr int Zero = Faults::ZeroTransfer;

#ifdef ORVELLAN_FAULTS
// A terminal transfer, open or close is counted as Kind::Terminal instead of its own kind, so a
// test that fails file reads leaves the screen alone. Kinds that already belong to the terminal
// keep their own count.
int Fault(Kind kind, Channel channel, std::size_t* length = nullptr) {
  const bool toTerminal = channel == Channel::Terminal && !Faults::IsTerminalKind(kind);
  return Faults::Hit(toTerminal ? Kind::Terminal : kind, length);
}
namespace Seam = Faults;
#else
// Without the seam every call goes straight to the system.
constexpr int Fault(Kind, Channel, std::size_t* = nullptr) { return 0; }
namespace Seam {
// The stubs carry the names used by the real seam, so the calls below compile the same in both
// builds.
inline void BeforeWrite(int, bool, std::uint64_t, std::size_t) {}
inline void BeforeTruncate(int, std::uint64_t) {}
inline void AfterSync(int) {}
inline void BeforeOpen(const char*, int) {}
inline void AfterOpen(const char*, int) {}
inline void BeforeRename(const char*, const char*) {}
inline void BeforeUnlink(const char*) {}
inline void AfterNameChange(bool) {}
}  // namespace Seam
#endif

// One read or write call, through the seam: the bytes moved, or -1 with errno.
ssize_t Move(Kind kind, Channel channel, int handle, void* bytes, std::size_t length,
             std::uint64_t offset) {
  // The length goes in by pointer, and the system call below uses whatever the seam leaves in it,
  // so a short transfer can be staged as well as a failed one.
  if (const int fault = Fault(kind, channel, &length); fault != 0) {
    // Zero is a transfer of nothing, not an errno: ReadLoop takes it for the end of the file,
    // WriteLoop for a full device.
    if (fault == Zero) return 0;
    errno = fault;
    return -1;
  }
  const auto at = static_cast<off_t>(offset);
  // Told only after the fault check, so a write that is made to fail leaves no record. For
  // Kind::Write the true flag matters: the file position decides where the bytes land, not offset.
  if (channel == Channel::File && (kind == Kind::Write || kind == Kind::Pwrite))
    Seam::BeforeWrite(handle, kind == Kind::Write, offset, length);
  switch (kind) {
    case Kind::Read:
      return ::read(handle, bytes, length);
    case Kind::Pread:
      return ::pread(handle, bytes, length, at);
    case Kind::Write:
      return ::write(handle, bytes, length);
    // Stands for Pwrite. Any other kind passed in would also write, so callers must keep to the
    // four transfer kinds.
    default:
      return ::pwrite(handle, bytes, length, at);
  }
}

// Reads until length or the end, at offset for Pread.
Transfer ReadLoop(Kind kind, int handle, void* into, std::size_t length, std::uint64_t offset) {
  Transfer result;
  auto* bytes = static_cast<char*>(into);
  // Asked for 10 bytes of which the file has 4, the first call gives 4, the second 0, and the
  // result is Done 4 with Error 0. A length of 0 makes no call at all.
  while (result.Done < length) {
    const ssize_t got = Move(kind, Channel::File, handle, bytes + result.Done, length - result.Done,
                             offset + result.Done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Done keeps what arrived before the failure, so a caller has to look at Error before it
      // reads a short Done as the end.
      result.Error = errno;
      break;
    }
    if (got == 0) break;
    result.Done += static_cast<std::size_t>(got);
  }
  return result;
}

Transfer WriteLoop(Kind kind, Channel channel, int handle, std::string_view bytes,
                   std::uint64_t offset) {
  Transfer result;
  while (result.Done < bytes.size()) {
    // The const_cast is there because Move shares one pointer type with the reads; the write kinds
    // only read through it.
    const ssize_t put = Move(kind, channel, handle, const_cast<char*>(bytes.data()) + result.Done,
                             bytes.size() - result.Done, offset + result.Done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      result.Error = errno;
      break;
    }
    // Without this exit a device that takes nothing would keep the loop running forever.
    if (put == 0) {
      result.Error = ENOSPC;
      break;
    }
    result.Done += static_cast<std::size_t>(put);
  }
  return result;
}

// Has to run right after the call, before anything else can change errno.
int Outcome(int returned) { return returned == 0 ? 0 : errno; }

// A call that returns 0 or -1 with errno, through the seam and retried on
// EINTR; an injected EINTR is retried like a real one.
template <typename Call>
int Retried(Kind kind, Call call) {
  // The seam is asked once per operation, outside the loop, so retries after a real EINTR do not
  // count as further calls.
  if (const int fault = Fault(kind, Channel::File); fault > 0 && fault != EINTR) return fault;
  for (;;) {
    if (call() == 0) return 0;
    // Reads errno after call has returned, so a call that does more work after its system call
    // must put errno back first, as Rename and Unlink do.
    if (errno != EINTR) return errno;
  }
}

// A call that waits until something happens: through the seam, EINTR handed
// back, since the waiter wants to look at why it woke.
template <typename Call>
int Waited(Kind kind, Call call) {
  // Unlike in Retried, an injected EINTR goes back to the caller here.
  if (const int fault = Fault(kind, Channel::File); fault > 0) return fault;
  return Outcome(call());
}

// A name for a temporary beside target that no one else is likely to make at
// the same moment; O_EXCL settles the rest.
std::string BesideName(const std::string& target, unsigned attempt) {
  static unsigned made = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The counter separates names made within one process, the process id those of different
  // processes, and attempt changes the name again after a collision.
  std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(::getpid()) << 20) ^
                      (static_cast<std::uint64_t>(++made) << 40) ^ (attempt * 0x9E3779B97F4A7C15ULL);
  constexpr std::string_view Letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The name only extends target, so the temporary lies in the same folder and the later rename
  // stays within one file system.
  std::string name = target + ".";
  // Six letters out of 62 give 62^6, about 57 billion, endings.
  for (int i = 0; i < 6; ++i) {
    name += Letters[mix % Letters.size()];
    mix /= Letters.size();
  }
  return name;
}

constexpr unsigned BesideAttempts = 64;

}  // namespace

Opened Open(const char* path, int flags, unsigned mode, Channel channel) {
  // An injected EINTR is retried like a real one.
  if (const int fault = Fault(Kind::Open, channel); fault > 0 && fault != EINTR) return {-1, fault};
  if (channel == Channel::File) Seam::BeforeOpen(path, flags);
  for (;;) {
    const int handle = ::open(path, flags, static_cast<mode_t>(mode));
    if (handle < 0 && errno == EINTR) continue;
    // Saved before AfterOpen, which may make calls of its own that change errno. AfterOpen is told
    // of failed opens too, with a negative handle.
    const int error = handle >= 0 ? 0 : errno;
    if (channel == Channel::File) Seam::AfterOpen(path, handle);
    return {handle, error};
  }
}

Opened OpenStat(const char* path, int flags, struct stat& status, unsigned mode) {
  const Opened opened = Open(path, flags, mode);
  if (opened.Error != 0) return opened;
  // The error from Status is the one reported; how the Close that follows went is not looked at.
  if (const int error = Status(opened.Handle, status); error != 0) {
    Close(opened.Handle);
    return {-1, error};
  }
  return opened;
}

Opened OpenWritable(const char* path, int flags, struct stat& status) {
  // O_RDWR is or-ed in, so flags must not bring O_WRONLY along: the two together are not a valid
  // way to ask for both. No mode is passed on, so O_CREAT does not belong here either.
  const Opened opened = OpenStat(path, flags | O_RDWR, status);
  // The order matters: status is filled only when the open succeeded.
  if (opened.Error != 0 || HasWriteBit(status)) return opened;
  Close(opened.Handle);
  return {-1, EACCES};
}

Transfer ReadSome(int handle, void* into, std::size_t length, Channel channel) {
  // Loops for EINTR alone. A short count is returned at once, which a terminal needs, since
  // waiting for a full buffer would hold keys back.
  for (;;) {
    const ssize_t got = Move(Kind::Read, channel, handle, into, length, 0);
    if (got >= 0) return {static_cast<std::size_t>(got), 0};
    if (errno != EINTR) return {0, errno};
  }
}

Transfer ReadAt(int handle, void* into, std::size_t length, std::uint64_t offset) {
  // Unlike ReadSome this goes on after short counts, so Done below length with no error means the
  // end was reached.
  return ReadLoop(Kind::Pread, handle, into, length, offset);
}

Transfer WriteAll(int handle, std::string_view bytes, Channel channel) {
  // The 0 is no position: these bytes go where the file position stands and move it on.
  return WriteLoop(Kind::Write, channel, handle, bytes, 0);
}

Transfer WriteAt(int handle, std::string_view bytes, std::uint64_t offset) {
  return WriteLoop(Kind::Pwrite, Channel::File, handle, bytes, offset);
}

int Status(int handle, struct stat& status) {
  return Retried(Kind::Stat, [&] { return ::fstat(handle, &status); });
}

int StatusWithoutTimes(int handle, struct stat& status) {
  struct statx seen {};
  constexpr unsigned Asked = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID |
                             STATX_INO | STATX_SIZE | STATX_BLOCKS;
  const int error =
      Retried(Kind::Stat, [&] { return ::statx(handle, "", AT_EMPTY_PATH, Asked, &seen); });
  if (error != 0) return error;
  // Cleared only after statx succeeded, so a failure leaves the caller's status as it was, and
  // fields not copied below, the times among them, are 0.
  status = {};
  // statx gives the device in two halves; packed again, it compares equal to the st_dev that fstat
  // gives.
  status.st_dev = makedev(seen.stx_dev_major, seen.stx_dev_minor);
  status.st_ino = seen.stx_ino;
  status.st_mode = seen.stx_mode;
  status.st_nlink = seen.stx_nlink;
  status.st_uid = seen.stx_uid;
  status.st_gid = seen.stx_gid;
  status.st_size = static_cast<off_t>(seen.stx_size);
  status.st_blocks = static_cast<blkcnt_t>(seen.stx_blocks);
  return 0;
}

int StatPath(const char* path, struct stat& status) {
  return Retried(Kind::StatPath, [&] { return ::stat(path, &status); });
}

int LinkStatus(const char* path, struct stat& status) {
  return Retried(Kind::LinkStat, [&] { return ::lstat(path, &status); });
}

// The power cut's records go around the calls that change files (see
// SystemIoFaults.h); a record taken for a call that then does not happen
// undoes nothing.
int Sync(int handle) {
  const int error = Retried(Kind::Sync, [&] { return ::fsync(handle); });
  // Only a flush that succeeded is reported, since a failed one promises nothing about what is on
  // the disk.
  if (error == 0) Seam::AfterSync(handle);
  return error;
}

// The data and the size last as after fsync, which is all the power cut keeps
// apart.
int SyncData(int handle) {
  const int error = Retried(Kind::Sync, [&] { return ::fdatasync(handle); });
  if (error == 0) Seam::AfterSync(handle);
  return error;
}

int Truncate(int handle, std::uint64_t size) {
  return Retried(Kind::Truncate, [&] {
    // Inside the retried call, so it runs again before each attempt.
    Seam::BeforeTruncate(handle, size);
    return ::ftruncate(handle, static_cast<off_t>(size));
  });
}

int Rename(const char* from, const char* to) {
  return Retried(Kind::Rename, [&] {
    Seam::BeforeRename(from, to);
    const int returned = ::rename(from, to);
    // Retried reads errno once this returns. If AfterNameChange left another value there, a
    // failure would be misreported, or retried if that value were EINTR.
    const int error = errno;
    Seam::AfterNameChange(returned == 0);
    errno = error;
    return returned;
  });
}

int Unlink(const char* path) {
  return Retried(Kind::Unlink, [&] {
    Seam::BeforeUnlink(path);
    const int returned = ::unlink(path);
    // Kept across AfterNameChange for the same reason as in Rename.
    const int error = errno;
    Seam::AfterNameChange(returned == 0);
    errno = error;
    return returned;
  });
}

int SetBlocking(int handle) {
  return Retried(Kind::Fcntl, [&] {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first;
    // otherwise O_APPEND would be lost along with O_NONBLOCK. A failed read passes its -1 on, and
    // an interruption repeats both steps.
    const int flags = ::fcntl(handle, F_GETFL);
    return flags < 0 ? flags : ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
  });
}

int ChangeMode(int handle, unsigned mode) {
  return Retried(Kind::Fchmod, [&] { return ::fchmod(handle, static_cast<mode_t>(mode)); });
}

int Close(int handle, Channel channel) {
  // Only remembered here and reported after the real close, where it takes precedence over the
  // real outcome.
  const int fault = Fault(Kind::Close, channel);
  // The descriptor goes in every case, the injected failure included, as it
  // does on Linux.
  const int error = Outcome(::close(handle));
  const int outcome = fault > 0 ? fault : error;
  return outcome == EINTR ? 0 : outcome;
}

int SetLock(int handle, struct flock& lock, bool wait) {
  if (!wait) return Retried(Kind::Lock, [&] { return ::fcntl(handle, F_OFD_SETLK, &lock); });
  // An injected EINTR is handed back like a real one, so a waiter's own loop can be tested with
  // it.
  if (const int fault = Fault(Kind::Lock, Channel::File); fault > 0) return fault;
  return Outcome(::fcntl(handle, F_OFD_SETLKW, &lock));
}

int LockWholeFile(int handle, bool exclusive, bool wait) {
  const int operation = exclusive ? LOCK_EX : LOCK_SH;
  if (!wait) return Retried(Kind::WholeLock, [&] { return ::flock(handle, operation | LOCK_NB); });
  return Waited(Kind::WholeLock, [&] { return ::flock(handle, operation); });
}

int GetTerminalMode(int handle, termios& mode) {
  return Retried(Kind::GetMode, [&] { return ::tcgetattr(handle, &mode); });
}

int SetTerminalMode(int handle, const termios& mode, int when) {
  return Retried(Kind::SetMode, [&] { return ::tcsetattr(handle, when, &mode); });
}

int DiscardTerminalInput(int handle) {
  return Retried(Kind::FlushInput, [&] { return ::tcflush(handle, TCIFLUSH); });
}

int WindowSize(int handle, winsize& size) {
  return Retried(Kind::WindowSize, [&] { return ::ioctl(handle, TIOCGWINSZ, &size); });
}

int Poll(pollfd* entries, nfds_t count, int timeoutMs) {
  // Cleared up front because an injected failure returns before poll runs, and a failed poll need
  // not write the entries.
  for (nfds_t i = 0; i < count; ++i) entries[i].revents = 0;
  // poll returns how many entries are ready. A count of 2 passed on as it is would look like a
  // failure to Outcome and bring back a stale errno, so all counts become 0.
  return Waited(Kind::Poll, [&] { return ::poll(entries, count, timeoutMs) < 0 ? -1 : 0; });
}

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "a/b" gives "a" and "b" gives ".". "/b" needs its own case, since cutting at the slash would
  // leave an empty name.
  return slash == std::string_view::npos ? std::string(".")
         : slash == 0                    ? std::string("/")
                                         : std::string(path.substr(0, slash));
}

int SyncFolderOf(std::string_view path) {
  const std::string folder = FolderOf(path);
  const Opened opened = Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened.Error != 0) return opened.Error;
  const int error = Sync(opened.Handle);
  const int closed = Close(opened.Handle);
  // The folder is closed whether or not the flush worked, and the flush's error wins over the
  // close's.
  return error != 0 ? error : closed;
}

Beside BeginBeside(const std::string& target, unsigned mode) {
  Beside beside;
  beside.Target = target;
  for (unsigned attempt = 0; attempt < BesideAttempts; ++attempt) {
    std::string name = BesideName(target, attempt);
    const Opened opened =
        Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a name already taken is worth another try; any other error would most likely meet the
    // next name too, and ends the search.
    if (opened.Error == EEXIST) continue;
    beside.Error = opened.Error;
    if (opened.Error == 0) {
      beside.Handle = opened.Handle;
      // Set only once the file has been created, so AbandonBeside never removes a file that this
      // call did not make.
      beside.Temporary = std::move(name);
    }
    return beside;
  }
  beside.Error = EEXIST;
  return beside;
}

// Can be called twice, as both fields are reset, and leaves Error alone, so CommitBeside can still
// report it afterwards.
void AbandonBeside(Beside& beside) {
  if (beside.Handle >= 0) Close(beside.Handle);
  beside.Handle = -1;
  if (!beside.Temporary.empty()) (void)Unlink(beside.Temporary.c_str());
  beside.Temporary.clear();
}

int CommitBeside(Beside& beside, bool keepOpen) {
  // Lets a caller pass on a failed BeginBeside unchecked and get its error back. A second commit
  // after a closed, successful one finds no handle and gives EBADF.
  if (beside.Error != 0 || beside.Handle < 0) {
    AbandonBeside(beside);
    return beside.Error != 0 ? beside.Error : EBADF;
  }
  // Has to come before the rename: otherwise a power cut could leave the target's name on contents
  // that never reached the disk.
  int error = Sync(beside.Handle);
  if (error == 0 && !keepOpen) {
    error = Close(beside.Handle);
    // Reset even when Close failed, because the descriptor is gone either way and AbandonBeside
    // must not close the number again.
    beside.Handle = -1;
  }
  if (error == 0) error = Rename(beside.Temporary.c_str(), beside.Target.c_str());
  if (error != 0) {
    AbandonBeside(beside);
    beside.Error = error;
    return error;
  }
  // The temporary's name is free from here on, so a later AbandonBeside must not unlink it. An
  // error past this point no longer means the old target is still there.
  beside.Temporary.clear();
  error = SyncFolderOf(beside.Target);
  if (error != 0 && beside.Handle >= 0) {
    Close(beside.Handle);
    beside.Handle = -1;
  }
  beside.Error = error;
  return error;
}

int ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  Beside beside = BeginBeside(path, mode);
  if (beside.Error == 0) {
    if (const int error = WriteAll(beside.Handle, bytes).Error; error != 0) {
      AbandonBeside(beside);
      return error;
    }
  }
  // Also reached when BeginBeside failed; CommitBeside then returns that error.
  return CommitBeside(beside);
}

Replaced ReplaceAt(int handle, std::string_view bytes, std::uint64_t offset, std::uint64_t size,
                   bool cutAfter, bool flush) {
  Replaced result;
  // With offset 100, 50 new bytes and size 120, end is 150 and the 20 bytes from 100 to 119 are
  // covered. With size 300 and cutAfter, all 200 bytes from 100 on are covered, since the cut to
  // 150 drops them. The size must be the file's real length, because putting back truncates to it.
  const std::uint64_t end = offset + bytes.size();
  // What the new bytes cover, or cut off: the bytes to put back.
  const std::uint64_t coveredEnd = cutAfter ? size : std::min(size, end);
  std::string& covered = result.Covered;
  // An offset at or past the covered end covers nothing; the test keeps the unsigned subtraction
  // from wrapping round.
  covered.assign(coveredEnd > offset ? coveredEnd - offset : 0, '\0');
  if (!covered.empty()) {
    const Transfer read = ReadAt(handle, covered.data(), covered.size(), offset);
    if (read.Error != 0 || read.Done < covered.size()) {
      // Nothing is written yet; a file shorter than its size was is a read fault.
      result.Error = read.Error != 0 ? read.Error : EIO;
      return result;
    }
  }
  const Transfer write = WriteAt(handle, bytes, offset);
  result.Written = write.Done;
  result.Error = write.Error;
  // Needed only if old bytes remain beyond end; otherwise the write itself already made end the
  // end of the file.
  if (result.Error == 0 && cutAfter && end < size) result.Error = Truncate(handle, end);
  if (result.Error == 0 && flush) result.Error = SyncData(handle);
  if (result.Error == 0) return result;
  // Writing the old bytes first also regrows a file that was cut, and the truncate then drops what
  // the new bytes added past the old size. Error still names the first failure, whatever happens
  // here.
  const bool restored = WriteAt(handle, covered, offset).Error == 0 && Truncate(handle, size) == 0 &&
                        (!flush || SyncData(handle) == 0);
  result.PutBack = restored;
  return result;
}

}  // namespace Os::SystemIo
