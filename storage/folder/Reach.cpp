#include "storage/folder/Reach.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "storage/SystemFailure.h"

namespace Storage::Folder {

namespace {

// The names looked at when they were named, a few for each home. Every
// other name (a journal, a name never seen) is opened without following a
// link.
struct Kept {
  std::mutex Guard;
  std::vector<std::pair<std::string, Reach>> Names;
};

Kept& KeptNames() {
  static Kept kept;
  return kept;
}

Reach Remembered(const std::string& path) {
  Kept& kept = KeptNames();
  const std::lock_guard<std::mutex> hold(kept.Guard);
  for (const auto& [name, reach] : kept.Names)
    if (name == path) return reach;
  return {};
}

void Remember(const std::string& path, const Reach& reach) {
  Kept& kept = KeptNames();
  const std::lock_guard<std::mutex> hold(kept.Guard);
  for (auto& [name, known] : kept.Names)
    if (name == path) {
      known = reach;
      return;
    }
  kept.Names.emplace_back(path, reach);
}

// The kernel's rule for protected links: in a sticky folder that others may
// write, only a link owned by the follower or by the folder's owner.
bool MayFollow(const std::string& path, const struct stat& link) {
  struct stat folder {};
  if (Os::SystemIo::StatPath(Os::SystemIo::FolderOf(path).c_str(), folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

}  // namespace

Reach ReachOf(const std::string& path) {
  Reach reach;
  struct stat status {};
  if (Os::SystemIo::LinkStatus(path.c_str(), status) == 0 && S_ISLNK(status.st_mode)) {
    if (!MayFollow(path, status)) {
      reach.Refused = true;
    } else {
      reach.Link = true;
      if (Os::SystemIo::StatPath(path.c_str(), status) == 0) {
        reach.Device = static_cast<std::uint64_t>(status.st_dev);
        reach.Inode = static_cast<std::uint64_t>(status.st_ino);
      }
    }
  }
  Remember(path, reach);
  return reach;
}

namespace {

// A followed link must still name the file it named at the start.
Os::SystemIo::Opened Checked(const Reach& reach, Os::SystemIo::Opened opened,
                             const struct stat& status) {
  if (opened.Error != 0 || !reach.Link) return opened;
  if (static_cast<std::uint64_t>(status.st_dev) == reach.Device &&
      static_cast<std::uint64_t>(status.st_ino) == reach.Inode)
    return opened;
  Os::SystemIo::Close(opened.Handle);
  return {-1, ELOOP};
}

int Follow(const Reach& reach) { return reach.Link ? 0 : O_NOFOLLOW; }

}  // namespace

Os::SystemIo::Opened OpenKept(const std::string& path, int flags, unsigned mode) {
  const Reach reach = Remembered(path);
  const Os::SystemIo::Opened opened = Os::SystemIo::Open(path.c_str(), flags | Follow(reach), mode);
  // Only a followed link costs a look at what was opened.
  struct stat status {};
  if (opened.Error == 0 && reach.Link && Os::SystemIo::Status(opened.Handle, status) != 0) {
    Os::SystemIo::Close(opened.Handle);
    return {-1, EIO};
  }
  return Checked(reach, opened, status);
}

Os::SystemIo::Opened OpenKeptStat(const std::string& path, int flags, struct stat& status) {
  const Reach reach = Remembered(path);
  return Checked(reach, Os::SystemIo::OpenStat(path.c_str(), flags | Follow(reach), status),
                 status);
}

Os::SystemIo::Opened OpenKeptWritable(const std::string& path, int flags, struct stat& status) {
  const Os::SystemIo::Opened opened = OpenKeptStat(path, flags | O_RDWR, status);
  if (opened.Error != 0 || Os::SystemIo::HasWriteBit(status)) return opened;
  Os::SystemIo::Close(opened.Handle);
  return {-1, EACCES};
}

Status StatusKept(const std::string& path, struct stat& status) {
  const int error = Remembered(path).Link ? Os::SystemIo::StatPath(path.c_str(), status)
                                          : Os::SystemIo::LinkStatus(path.c_str(), status);
  return error == 0 ? Done() : SystemFailure(path, error);
}

Status ReachFailure(const std::string& path, int error) {
  if (error != ELOOP) return SystemFailure(path, error);
  if (Remembered(path).Refused)
    return ErrorFailure(error,
                        ShownName(path) +
                            ": a symbolic link that another user made in a folder everyone may "
                            "write; not followed");
  return ErrorFailure(error,
                 ShownName(path) + ": a symbolic link that is not the one there when the program "
                        "started; not followed");
}

}  // namespace Storage::Folder
