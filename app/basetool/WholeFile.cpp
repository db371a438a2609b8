#include "app/basetool/WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (error == 0) error = ReadAll(handle, bytes);
  close(handle);
  return error;
}

}  // namespace BaseTool
