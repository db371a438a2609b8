#pragma once
// How the base, the log and the journals are reached by their names: as they
// were when the program started. A name that was no symbolic link then is
// opened without following one, so a link planted in a shared folder since
// (pointing at another user's file, or root's) is refused, never written
// through; a link the user made on purpose before is followed, but only to
// the file it named then. In a sticky folder that everyone may write, a link
// is followed only where the kernel's protected-links rule would follow it
// (its owner is the one running or the folder's owner), whatever that rule is
// set to on this machine.
//
// Every open of those files, in every step (rollbacks and reopens
// included), goes through OpenKept; the suite checks that no other open of
// them remains.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "os/SystemIo.h"
#include "storage/Status.h"

namespace Storage::Folder {

struct Reach {
  bool Link = false;     // the name was a symbolic link at the start, to be followed
  bool Refused = false;  // a link another user made in a shared sticky folder
  std::uint64_t Device = 0;  // of the file it named then
  std::uint64_t Inode = 0;
};

// Looked at once, when the program names the file, and kept for OpenKept.
Reach ReachOf(const std::string& path);

// The one open: path with flags (and mode, when creating), O_NOFOLLOW added
// unless the name was a link to follow at the start; ELOOP when a link
// reached another file than the one it named at the start, or when the name
// is a link not to be followed. On a failure nothing stays open.
Os::SystemIo::Opened OpenKept(const std::string& path, int flags, unsigned mode = 0);
// The same for an existing file, with the status of what was opened.
Os::SystemIo::Opened OpenKeptStat(const std::string& path, int flags, struct stat& status);
// The same for reading and writing an existing file (O_RDWR added); one
// with no write permission bit for anyone is refused with EACCES.
Os::SystemIo::Opened OpenKeptWritable(const std::string& path, int flags, struct stat& status);

// The status of what an open of path through OpenKept would reach, without
// opening it: a name that was no link at the start is looked at without
// following one (a link there now is its own file, never the one opened
// before). A failure names path.
Status StatusKept(const std::string& path, struct stat& status);

// The failure for ELOOP from OpenKept, saying which link it was; any other
// error as usual.
Status ReachFailure(const std::string& path, int error);

}  // namespace Storage::Folder
