#pragma once
// How a file that a change writes is reached by its name: as it was when the
// program started. A name that was no symbolic link then is opened without
// following one, so a link planted in a shared folder since (pointing at
// another user's file, or root's) is refused, never written through; a link
// the user made on purpose before is followed, but only to the file it named
// then.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "storage/Status.h"

namespace Base {

struct Reach {
  bool Link = false;  // the name was a symbolic link at the start
  std::uint64_t Device = 0;  // of the file it named then
  std::uint64_t Inode = 0;
};

// Looked at once, when the program names the file.
Reach ReachOf(const std::string& path);
// Flags an open that changes the file adds: O_NOFOLLOW unless it was a link.
int ReachFlags(const Reach& reach);
// After such an open: 0, or ELOOP when a link reached another file than the
// one it named at the start.
int CheckReach(const Reach& reach, const struct stat& opened);
// The failure for ELOOP from the two above; any other error as usual.
Status ReachFailure(const std::string& path, int error);

}  // namespace Base
