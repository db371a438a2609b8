#include "app/basetool/FileCopy.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace BaseTool {

namespace {

constexpr std::size_t CopyBlock = 64 * 1024;

// The whole block, or an errno (ENOSPC for a write that stops short without one).
int WriteAll(int to, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(to, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

int CopyBytes(int from, int to) {
  char block[CopyBlock];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = pread(from, block, sizeof block, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (const int error = WriteAll(to, block, static_cast<std::size_t>(got)); error != 0)
      return error;
    offset += got;
  }
}

// The rename is only lasting once the folder holding the name is flushed.
int SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return errno;
  int error = fsync(handle) == 0 ? 0 : errno;
  if (close(handle) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

int ReplaceWithCopy(int from, const std::string& path, unsigned mode) {
  std::string temporary = path + ".XXXXXX";
  const int to = mkostemp(temporary.data(), O_CLOEXEC);
  if (to < 0) return errno;
  int error = fchmod(to, mode) == 0 ? 0 : errno;
  if (error == 0) error = CopyBytes(from, to);
  if (error == 0 && fsync(to) != 0) error = errno;
  if (close(to) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return error;
  }
  return SyncFolderOf(path);
}

}  // namespace BaseTool
