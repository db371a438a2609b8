/*
 * Remembers whether a path was a symbolic link and to which file, then holds later opens to that.
 * ReachOf comes first, ReachFlags shapes the open, and CheckReach judges the opened file.
 */
#include "storage/Reach.h"

#include <fcntl.h>

#include <cerrno>

#include "os/ResultCodes.h"
#include "os/SystemIo.h"
#include "storage/SystemFailure.h"

namespace Base {

Reach ReachOf(const std::string& path) {
  Reach reach;
  struct stat status {};
  if (SystemIo::LinkStatus(path.c_str(), status) != 0 || !S_ISLNK(status.st_mode)) return reach;
  reach.Link = true;
  // A link that leads nowhere keeps 0 and 0, which CheckReach then compares with the opened file.
  if (SystemIo::StatPath(path.c_str(), status) == 0) {
    reach.Device = static_cast<std::uint64_t>(status.st_dev);
    reach.Inode = static_cast<std::uint64_t>(status.st_ino);
  }
  return reach;
}

int ReachFlags(const Reach& reach) { return reach.Link ? 0 : O_NOFOLLOW; }

int CheckReach(const Reach& reach, const struct stat& opened) {
  if (!reach.Link) return 0;
  // Both are compared because inode numbers repeat across devices.
  return static_cast<std::uint64_t>(opened.st_dev) == reach.Device &&
                 static_cast<std::uint64_t>(opened.st_ino) == reach.Inode
             ? 0
             : ELOOP;
}

Status ReachFailure(const std::string& path, int error) {
  if (error != ELOOP) return SystemFailure(path, error);
  return Failure(Runtime::CodeForErrno(error),
                 path + ": a symbolic link that is not the one there when the program "
                        "started; not followed");
}

}  // namespace Base
