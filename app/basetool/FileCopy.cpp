#include "app/basetool/FileCopy.h"

#include <fcntl.h>

#include "console/SystemIo.h"

namespace BaseTool {

namespace {

constexpr std::size_t CopyBlock = 64 * 1024;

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

int CopyToFile(int from, const std::string& path, unsigned mode) {
  const SystemIo::Opened to =
      SystemIo::Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (to.Error != 0) return to.Error;
  int error = CopyBytes(from, to.Handle);
  if (error == 0) error = SystemIo::Sync(to.Handle);
  if (const int closed = SystemIo::Close(to.Handle); error == 0) error = closed;
  return error;
}

}  // namespace BaseTool
