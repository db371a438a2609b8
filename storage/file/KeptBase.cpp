#include "storage/file/KeptBase.h"

#include <sys/stat.h>
#include <time.h>

#include "os/SystemIo.h"
#include "storage/folder/Reach.h"

namespace Storage::File {

namespace {

// Longer than the tick a file system stamps writes with: times older than
// this at the look are left behind by any later write. Most stamp with the
// kernel's clock tick (at most 10 ms); one that keeps whole seconds (or two,
// for the oldest) shows times with no fraction of a second.
constexpr std::int64_t SettledAfterNs = 100'000'000;
constexpr std::int64_t WholeSecondsSettledAfterNs = 3'000'000'000;

std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

bool SameFile(const KeptLook& look, const struct stat& status) {
  return look.Device == static_cast<std::uint64_t>(status.st_dev) &&
         look.Inode == static_cast<std::uint64_t>(status.st_ino);
}

bool Unchanged(const BaseFileState& file, const KeptLook& look, const struct stat& now) {
  return look.Trusted && file.Open && file.Foreign.empty() && SameFile(look, now) &&
         look.Size == static_cast<std::uint64_t>(now.st_size) && file.Size == look.Size &&
         look.ChangedNs == Nanoseconds(now.st_ctim) &&
         look.ModifiedNs == Nanoseconds(now.st_mtim) && Os::SystemIo::HasWriteBit(now);
}

// The name still names the base open in file, with the size it has there,
// and it may be written: an open now would open this very file.
bool StillHeld(const BaseFileState& file, const KeptLook& look, const struct stat& now) {
  return look.Held && file.Open && file.Foreign.empty() && SameFile(look, now) &&
         file.Size == static_cast<std::uint64_t>(now.st_size) && Os::SystemIo::HasWriteBit(now);
}

}  // namespace

Status KeepOrReopen(BaseFileState& file, const std::string& name, KeptLook& look) {
  struct stat now {};
  const bool seen = !Failed(Folder::StatusKept(name, now));
  if (seen && Unchanged(file, look, now)) {
    Rewind(file);
    return Done();
  }
  const std::int64_t seenAt = NowNs();
  struct stat opened {};
  bool reopened = true;
  if (seen && StillHeld(file, look, now)) {
    look.Trusted = false;
    if (Status settled = SettleKeptBase(file, now, reopened, opened); Failed(settled)) {
      look = {};
      return settled;
    }
  } else {
    look = {};
    if (file.Open) (void)CloseBase(file);
    BindBase(file, name);
    if (Status failure = OpenBase(file, opened); Failed(failure)) return failure;
  }
  if (reopened) {
    look.Held = true;
    look.Device = static_cast<std::uint64_t>(opened.st_dev);
    look.Inode = static_cast<std::uint64_t>(opened.st_ino);
  }
  look.Size = static_cast<std::uint64_t>(now.st_size);
  look.ChangedNs = Nanoseconds(now.st_ctim);
  look.ModifiedNs = Nanoseconds(now.st_mtim);
  const std::int64_t latest = look.ChangedNs > look.ModifiedNs ? look.ChangedNs : look.ModifiedNs;
  const bool wholeSeconds = now.st_ctim.tv_nsec == 0 && now.st_mtim.tv_nsec == 0;
  const std::int64_t settled = wholeSeconds ? WholeSecondsSettledAfterNs : SettledAfterNs;
  look.Trusted = seen && SameFile(look, now) && file.Size == look.Size &&
                 file.Foreign.empty() && seenAt - latest >= settled;
  return Done();
}

}  // namespace Storage::File
