/*
 * Copies an open file block by block into a new temporary file beside a path, removing it again if
 * a step fails.
 */
#include "app/basetool/FileCopy.h"

#include <sys/stat.h>

#include <cerrno>

#include "os/SystemIo.h"

namespace BaseTool {

namespace {

constexpr std::size_t CopyBlock = 64 * 1024;

// Reads at explicit offsets from 0, advancing by what was really read; a read of nothing is the
// end.
int CopyBytes(int from, int to) {
  char block[CopyBlock];
  std::uint64_t offset = 0;
  for (;;) {
    const SystemIo::Transfer read = SystemIo::ReadAt(from, block, sizeof block, offset);
    if (read.Error != 0) return read.Error;
    if (read.Done == 0) return 0;
    if (const int error = SystemIo::WriteAll(to, {block, read.Done}).Error; error != 0)
      return error;
    offset += read.Done;
  }
}

}  // namespace

int CopyBeside(int from, const std::string& path, unsigned mode, std::string& temporary) {
  temporary = path + ".XXXXXX";
  const SystemIo::Opened to = SystemIo::OpenTemporary(temporary);
  if (to.Error != 0) return to.Error;
  int error = fchmod(to.Handle, mode) == 0 ? 0 : errno;
  if (error == 0) error = CopyBytes(from, to.Handle);
  if (error == 0) error = SystemIo::Sync(to.Handle);
  // The handle is closed whatever happened before, but an error from closing counts only if there
  // was no earlier one.
  if (const int closed = SystemIo::Close(to.Handle); error == 0) error = closed;
  if (error != 0) (void)SystemIo::Unlink(temporary.c_str());
  return error;
}

}  // namespace BaseTool
