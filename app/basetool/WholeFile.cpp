#include "app/basetool/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/FileLock.h"

namespace BaseTool {

namespace {

constexpr std::size_t ReadBlock = 64 * 1024;

int ReadAll(int handle, std::string& bytes) {
  char block[ReadBlock];
  for (;;) {
    const ssize_t got = read(handle, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    bytes.append(block, static_cast<std::size_t>(got));
  }
}

}  // namespace

int ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  if (path == StandardInputName) return ReadAll(STDIN_FILENO, bytes);
  const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return errno;
  struct stat status;
  int error = fstat(handle, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
  // Read under a shared lock, as a desk appends to the passenger log under
  // an exclusive one: never half an entry.
  if (error == 0 && S_ISREG(status.st_mode))
    error = FileLock::Lock(handle, FileLock::Mode::Shared, FileLock::WholeFile);
  if (error == 0) error = ReadAll(handle, bytes);
  close(handle);  // and the lock with it
  return error;
}

}  // namespace BaseTool
