#pragma once
// The fault seam of the checked I/O layer, in builds with ORVELLAN_FAULTS
// (the test build): the Nth call of a kind, or of any kind on files, fails
// with a chosen errno or moves fewer bytes than asked.
//
// A program run picks its plan up from the environment at its first call:
//   ORVELLAN_FAULT="kind=pwrite,nth=2,errno=ENOSPC"
//     kind: any (every file call) or one of the names below; errno: a name
//     (EIO, ENOSPC, EDQUOT, EINTR, EFBIG, EACCES, EROFS), a number, "short"
//     (a read or write moves half of what it was asked, rounded down; a
//     request of one byte is not shortened) or "zero" (a read or write moves
//     nothing) or "full" (a disk that fills: the call moves half, as for
//     "short", and the next file call fails with ENOSPC) or "kill" (the
//     process is killed with SIGKILL just before the call is made) or
//     "crash" (the power fails just before that call: see below).
//   ORVELLAN_FAULT_COUNT=/path
//     at exit, the calls of each kind and how many faults fired, one
//     "name count" line each, so a test can count a run's calls first; after
//     a power cut, the counts up to it and "cut NAME", the kind of the call
//     it came before.
// Terminal calls count as "terminal" and never as "any": the terminal's
// reads, writes, opens and closes as "terminal" alone; its mode, size, flush
// and poll calls under their own names as well, so a plan can pick either
// the Nth terminal call of any sort or the Nth of one. Without
// ORVELLAN_FAULTS only the names below exist, and no call passes a seam.
#include <cstdint>
#include <string>
#include <string_view>

namespace Os::SystemIo::Faults {

enum class Kind : std::uint8_t {
  Any,  // every file call, whatever its kind
  Open,
  Read,
  Write,
  Pread,
  Pwrite,
  Stat,
  Sync,
  Truncate,
  Rename,
  Unlink,
  Close,
  Lock,       // taking or dropping a byte-range lock
  StatPath,   // "stat": the status of a named file
  LinkStat,   // "lstat": the same, of a symbolic link itself
  WholeLock,  // "flock": a lock on the whole file
  Fcntl,      // a descriptor's flags
  Fchmod,
  Terminal,   // every terminal call, the ones below included
  GetMode,    // "tcgetattr"
  SetMode,    // "tcsetattr"
  FlushInput, // "tcflush"
  WindowSize, // "ioctl": the window's size
  Poll,
  Count
};

// Terminal calls never count as, nor fail for, "any".
constexpr bool IsTerminalKind(Kind kind) { return kind >= Kind::Terminal && kind < Kind::Count; }

// Values of Plan::Error besides errnos.
constexpr int ShortTransfer = -1;
constexpr int ZeroTransfer = -2;
constexpr int FillsUp = -3;
constexpr int KilledBefore = -4;
constexpr int PowerCut = -5;

struct Plan {
  Kind Target = Kind::Any;
  std::uint64_t Nth = 0;  // 1-based; 0 fails nothing
  int Error = 0;
};

std::string_view KindName(Kind kind);
// False for text that is not a plan.
bool ParsePlan(std::string_view text, Plan& plan);
std::string PlanText(const Plan& plan);

// Replaces the plan from the environment and starts counting anew.
void Arm(const Plan& plan);
void Disarm();
std::uint64_t Calls(Kind kind);
std::uint64_t Fired();

// Called by every SystemIo call. 0: go ahead (length may have been
// shortened); ZeroTransfer: move nothing; otherwise the errno to fail with.
int Hit(Kind kind, std::size_t* length);

// The power cut's records, called by SystemIo around the calls that change
// files; they do nothing unless the plan is a power cut. Before a write:
// atPosition for a write at the file position (or its end, with O_APPEND),
// else at offset.
void BeforeWrite(int handle, bool atPosition, std::uint64_t offset, std::size_t length);
void BeforeTruncate(int handle, std::uint64_t size);
void AfterSync(int handle);
// A name change in two steps: what undoes it, taken before the call, and
// kept when the call succeeded. One at a time.
void BeforeOpen(const char* path, int flags);
// The name as made (a temporary's, filled in); handle -1 when the open failed.
void AfterOpen(const char* path, int handle);
void BeforeRename(const char* from, const char* to);
void BeforeUnlink(const char* path);
void AfterNameChange(bool done);

}  // namespace Os::SystemIo::Faults
